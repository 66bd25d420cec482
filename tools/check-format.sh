#!/usr/bin/env bash
# The native sources as clang-format (.clang-format at the root) would write them.
#   tools/check-format.sh         list the files it would change and fail if there are any
#   tools/check-format.sh --fix   rewrite them in place (make format)
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format not found (Debian package clang-format)" >&2
  exit 2
fi
mapfile -t files < <(find src inst/include tools/fuzz bench/native bench/plain \
  -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if [[ "${1:-}" == "--fix" ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if ((${#bad[@]})); then
  echo "check-format: clang-format would change these files (run make format):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files as clang-format writes them"
