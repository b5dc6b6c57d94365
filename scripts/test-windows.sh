#!/usr/bin/env bash
# Builds the program and its tests for 64-bit and for 32-bit Windows with
# MinGW-w64 and runs the tests of each under Wine (the 32-bit ones under
# 32-bit Wine). scripts/test.sh runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${JOBS:-2}

# GoogleTest and libbacktrace for MinGW, built once into build-windows-deps/.
scripts/build-windows-deps.sh

# The tests of one Windows build (preset and build tree) under Wine, with
# one Wine server for the whole run in the build tree's own prefix (the one
# the toolchain's emulator names), ended on every way out.
run_tests() {
  local preset=$1 tree=$2
  local prefix=$tree/wine-prefix
  trap 'scripts/wine-run.sh --prefix "'"$prefix"'" --stop' EXIT
  trap 'exit 130' INT TERM
  scripts/wine-run.sh --prefix "$prefix" --start
  # Now and then Wine fails to start a program (about one start in a
  # thousand under ctest -j2: status 1 within 30 ms, before the program runs,
  # with no output), which would fail whichever test it hits. A failed test
  # therefore runs a second time; one that fails twice fails the stage, and
  # every test that passed only the second time is listed, so that a flaky
  # test of our own still shows.
  local log=$tree/Testing/wine-ctest.log
  mkdir -p "$(dirname "$log")"
  ctest --preset "$preset" -j"$jobs" --repeat until-pass:2 | tee "$log"
  if grep -F -- '***Failed' "$log" >/dev/null; then
    echo "Passed only on the second run under Wine ($preset):"
    grep -F -- '***Failed' "$log" | sed -e 's/^ *[0-9]*\/[0-9]* //' -e 's/ \.\.\..*//'
  fi
  scripts/wine-run.sh --prefix "$prefix" --stop
  trap - EXIT
}

cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
run_tests windows build-windows

# A kernel that runs no 32-bit programs (its IA-32 emulation switched off)
# cannot start 32-bit Wine at all: its loader fails with "Exec format error"
# (status 126). There the 32-bit build is still made, and its tests are left
# out with a notice; any other failure of the loader still fails the stage.
runs_32_bit_programs() {
  local status=0
  /usr/lib/wine/wine --version >/dev/null 2>&1 || status=$?
  [ "$status" -ne 126 ]
}

cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 -j"$jobs"
if runs_32_bit_programs; then
  run_tests windows-i686 build-windows-i686
else
  # On the error stream alone: reopened by name (tee /dev/stderr), a log
  # file that holds both streams would be cut to nothing.
  echo "NOTICE: this kernel does not run 32-bit programs, so 32-bit Wine cannot start:" \
    "the 32-bit Windows build was made, its tests were not run." >&2
fi
