#!/usr/bin/env bash
# Lists the C++ files that clang-format (with .clang-format) would change and
# fails when there is one. With --fix, formats them in place instead.
# CLANG_FORMAT names another clang-format; versions differ in small ways, so
# the tree is formatted with the one named here (Debian's clang-format 14).
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing package: clang-format (run as root to install it)" >&2
    exit 2
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq </dev/null
  apt-get install -y -qq --no-install-recommends clang-format </dev/null
fi

fix=false
[ "${1:-}" = "--fix" ] && fix=true
unformatted=0
while IFS= read -r -d '' file; do
  if $fix; then
    "$clang_format" -i --style=file "$file"
  elif ! "$clang_format" --style=file "$file" | cmp -s - "$file"; then
    echo "$file"
    unformatted=$((unformatted + 1))
  fi
done < <(git ls-files -z -- '*.cpp' '*.h')
if [ "$unformatted" -gt 0 ]; then
  echo "$unformatted files are not formatted (scripts/check-format.sh --fix formats them)" >&2
  exit 1
fi
