#!/usr/bin/env bash
# Installs what a build or test needs from Debian's packages, when missing.
# With the argument coverage, also gcovr (scripts/coverage.sh), which the
# other commands do not need.
set -euo pipefail

need=()
if [ "${1:-}" = coverage ]; then
  command -v gcovr >/dev/null 2>&1 || need+=(gcovr)
fi
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v make >/dev/null 2>&1 || need+=(make)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v gfortran >/dev/null 2>&1 || need+=(gfortran)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
command -v python3 >/dev/null 2>&1 || need+=(python3)
command -v valgrind >/dev/null 2>&1 || need+=(valgrind)
# The manual page test formats it; the package test unpacks the .deb.
command -v man >/dev/null 2>&1 || need+=(man-db)
command -v groff >/dev/null 2>&1 || need+=(groff-base)
command -v dpkg-deb >/dev/null 2>&1 || need+=(dpkg)
command -v clang-format >/dev/null 2>&1 || need+=(clang-format)
# Every build of the test command compiles through it (scripts/test.sh).
command -v ccache >/dev/null 2>&1 || need+=(ccache)
# The Windows build (scripts/test-windows.sh): MinGW-w64's compilers, Wine
# to run the tests, and the sources of what MinGW-w64 lacks, GoogleTest and
# GCC's libbacktrace (scripts/build-windows-deps.sh).
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-x86-64)
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-i686)
[ -x /usr/lib/wine/wine64 ] && [ -x /usr/lib/wine/wineserver64 ] || need+=(wine64)
command -v wine >/dev/null 2>&1 || need+=(wine)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
compgen -G '/usr/src/gcc-12/gcc-12*.tar.*' >/dev/null || need+=(gcc-12-source)

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${need[*]} (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq </dev/null
apt-get install -y -qq --no-install-recommends "${need[@]}" </dev/null
