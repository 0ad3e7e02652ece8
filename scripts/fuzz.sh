#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every fuzz target for SECONDS (default
# 60) over a scratch corpus seeded from its stored corpus (fuzz/corpus/), the
# XML files of examples/ and the test fixtures. A crash, a leak or a sanitizer
# report fails the run; its input is kept in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 6
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
mkdir -p "$corpus/seeds" build/fuzz/artifacts
find examples tests -name '*.xml' -size -256k -exec cp --backup=numbered {} "$corpus/seeds/" \;
for target in plantload_fuzz replycolumns_fuzz scriptcalls_fuzz xmldom_fuzz \
              extensionconfiguration_fuzz; do
  echo "fuzz: $target for ${seconds}s"
  mkdir -p "$corpus/$target"
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build/fuzz/artifacts/ "$corpus/$target" "fuzz/corpus/$target" \
    "$corpus/seeds"
done
