#!/usr/bin/env bash
# Builds and runs every test: an optimised build, the unoptimised build (built
# only), the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the Windows build with its tests under Wine (scripts/test-windows.sh).
# The sanitizers come before Wine, so that a failure under Wine never hides
# their results.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${JOBS:-2}

# Compiling is most of the command's time: every build goes through ccache.
# A build tree configured before keeps the launcher it had. No base directory
# is set: ccache would then hand the compiler relative paths, and the
# debugging information, which the traceback reads, would name the sources
# relative to the build tree.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

# The layer order of docs/design.md, from the #include lines, and the
# project's format (.clang-format).
scripts/check-layers.py
scripts/check-format.sh

cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
# The per-record code still fits the pages docs/design.md claims.
scripts/check-hot-pages.py build/outfield
ctest --preset release -j"$jobs"

# The program under valgrind's memcheck in the end-to-end runs labelled
# valgrind (tests/CMakeLists.txt): no invalid access, no leak at the end of a
# run.
OUTFIELD_TEST_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect" \
  ctest --preset release -L valgrind -j"$jobs"

# The unoptimised build, built only: code that compiles only when optimised
# fails here. Its tests are the release build's, so they are not run again.
cmake --preset debug >/dev/null
cmake --build --preset debug -j"$jobs" --target outfield test_programs

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset sanitize -j"$jobs"

# The Windows build, its tests under Wine, and the 32-bit build.
scripts/test-windows.sh
