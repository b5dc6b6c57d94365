#!/usr/bin/env bash
# Measures how much of the run-time (runtime/) the whole test suite runs: a
# GCC build with coverage counters in build-coverage/ (the preset coverage,
# unoptimised), every test but one (below), then gcovr's lines, functions and
# branches, once with every branch (build-coverage/coverage-all-branches.txt)
# and once without the branches of C++ exceptions' edges
# (build-coverage/coverage.txt and build-coverage/coverage/index.html).
#
# A process writes its counters when it exits normally: one that ends by a
# signal, abort() or _Exit() (the faulting children of the end-to-end tests,
# for one) writes none, so the code only those reach counts as not run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh coverage
jobs=${JOBS:-2}
build="build-coverage"

# As in the test command (scripts/test.sh): ccache without a base directory.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

cmake --preset coverage >/dev/null
cmake --build --preset coverage -j"$jobs"
# Counters add up across runs: a report covers this run alone.
find "$build" -name '*.gcda' -delete
# The run-time's objects call libgcov: the installed copy's consumer project
# (tests/install) links with --coverage too, through LDFLAGS in the test
# preset. One test is left out: it runs the program under a file-size limit
# of one block, which also stops libgcov writing the counters, and libgcov's
# complaints land in the standard error the test reads.
# A failing test leaves its share out but does not hide the rest.
status=0
ctest --preset coverage -j"$jobs" -E '^FatalReport\.WriteFailureKeepsEveryRecordWrittenBeforeIt$' ||
  status=$?

# Only the run-time's own sources; the test programs' and GoogleTest's are
# not what is measured. The second count also leaves out the branches on
# lines without source of their own (code the compiler adds).
#
# A death test's child is a fork: it starts with its parent's counters, and
# writes them again when it ends, those of the routines still running at
# the fork included. An arc count that gcov derives from the others can then
# come out negative ("taken -1"), which gcovr cannot read: without
# --gcov-ignore-parse-errors it stops (and with -j, waits for ever); with it
# the line is left out and said on standard error.
filter=(--filter "$PWD/runtime/" --gcov-ignore-parse-errors)
echo "== runtime/: every branch"
gcovr -r . "$build" "${filter[@]}" -j"$jobs" --print-summary \
  --txt "$build/coverage-all-branches.txt"
echo "== runtime/: without the branches of exceptions' edges"
mkdir -p "$build/coverage"
gcovr -r . "$build" "${filter[@]}" -j"$jobs" --print-summary \
  --exclude-throw-branches --exclude-unreachable-branches \
  --txt "$build/coverage.txt" --html-details "$build/coverage/index.html"
exit "$status"
