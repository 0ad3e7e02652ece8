#!/usr/bin/env bash
# Installs what the build needs and a fresh Debian machine may lack
# (valgrind, with valgrind/callgrind.h, for scripts/bench-cost.sh).
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libxml2-dev libuv1-dev clang valgrind)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
# The fuzz preset needs clang's sanitizer and fuzzer runtime, packaged apart
# from clang itself on newer releases.
fuzzer=$(clang++ -print-runtime-dir)/libclang_rt.fuzzer-x86_64.a
if [[ ! -f $fuzzer ]]; then
  runtime="libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
  echo "setup: installing $runtime"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$runtime"
fi
