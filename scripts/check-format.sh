#!/usr/bin/env bash
# Checks that every tracked C++ file of the source folders is formatted with
# the repository's .clang-format; lists the files that are not.
set -euo pipefail
cd "$(dirname "$0")/.."
files=()
while IFS= read -r -d '' file; do
  files+=("$file")
done < <(git ls-files -z -- \
  'src/*.h' 'src/*.cpp' 'platform/*.h' 'platform/*.cpp' 'tests/*.h' 'tests/*.cpp' \
  'tools/*.h' 'tools/*.cpp' 'bench/*.h' 'bench/*.cpp' 'fuzz/*.h' 'fuzz/*.cpp')
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-format: no files"
  exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "check-format: run clang-format -i on the files above"
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
