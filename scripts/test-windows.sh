#!/usr/bin/env bash
# Builds the program and its tests for 64-bit Windows with MinGW-w64 and runs
# the tests under Wine, then builds the 32-bit program (not run: these
# machines have no 32-bit Wine). scripts/test.sh runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${JOBS:-2}

# GoogleTest and libbacktrace for MinGW, built once into build-windows-deps/.
scripts/build-windows-deps.sh

cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"

# One Wine server for the whole run in the build tree's own prefix (the one
# the toolchain's emulator names), ended on every way out.
prefix=build-windows/wine-prefix
trap 'scripts/wine-run.sh --prefix "$prefix" --stop' EXIT
trap 'exit 130' INT TERM
scripts/wine-run.sh --prefix "$prefix" --start
ctest --preset windows -j"$jobs"
scripts/wine-run.sh --prefix "$prefix" --stop
trap - EXIT

cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 -j"$jobs"
