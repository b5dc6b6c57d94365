#!/usr/bin/env bash
# Makes the packages of the built tree into a fresh directory, for the tests
# that check them.
# Usage: make_packages.sh BUILD_DIR PACKAGES_DIR
set -euo pipefail
build=$1 packages=$2
rm -rf "$packages"
mkdir -p "$packages"
cpack --config "$build/CPackConfig.cmake" -B "$packages" >"$packages/cpack.log" 2>&1 ||
  { cat "$packages/cpack.log" >&2; echo "FAIL: cpack failed" >&2; exit 1; }
ls "$packages"
