#!/usr/bin/env bash
# Installs what a build or test needs from Debian's packages, when missing.
# Usage: install-deps.sh [GROUP...], the groups being
#   program   building the program (scripts/example.sh)
#   tests     building and running the tests (and program, pictures)
#   pictures  drawing the table (gnuplot, numpy, matplotlib: the README's
#             recipes and scripts/draw-example.sh)
#   windows   the Windows build and its tests under Wine (and the program)
#   coverage  the tests with gcovr (scripts/coverage.sh)
# Without a group, all that the test command needs: program, tests, windows.
set -euo pipefail

groups=" ${*:-program tests windows} "
case $groups in *" coverage "*) groups+=" tests " ;; esac
case $groups in *" tests "*) groups+=" pictures " ;; esac
case $groups in *" tests "* | *" windows "* | *" pictures "*) groups+=" program " ;; esac
for group in $groups; do
  case $group in program | tests | pictures | windows | coverage) ;;
    *) echo "install-deps.sh: unknown group $group (program, tests, pictures, windows, coverage)" >&2; exit 2 ;;
  esac
done
want() { [[ $groups == *" $1 "* ]]; }

need=()
# The program: CMake, a compiler, and GCC's libbacktrace for the traceback,
# which comes with g++ (libgcc-12-dev).
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v make >/dev/null 2>&1 || need+=(make)
command -v g++ >/dev/null 2>&1 || need+=(g++)
if want coverage; then
  command -v gcovr >/dev/null 2>&1 || need+=(gcovr)
fi
if want tests; then
  command -v gfortran >/dev/null 2>&1 || need+=(gfortran)
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  [ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  command -v python3 >/dev/null 2>&1 || need+=(python3)
  command -v valgrind >/dev/null 2>&1 || need+=(valgrind)
  # The manual page test formats it; the package tests unpack the .deb files,
  # check them with lintian and find the program's libraries (dpkg-dev).
  command -v man >/dev/null 2>&1 || need+=(man-db)
  command -v groff >/dev/null 2>&1 || need+=(groff-base)
  command -v dpkg-deb >/dev/null 2>&1 || need+=(dpkg)
  command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)
  command -v lintian >/dev/null 2>&1 || need+=(lintian)
  command -v clang-format >/dev/null 2>&1 || need+=(clang-format)
  # Every build of the test command compiles through it (scripts/test.sh).
  command -v ccache >/dev/null 2>&1 || need+=(ccache)
fi
if want pictures; then
  command -v gnuplot >/dev/null 2>&1 || need+=(gnuplot-nox)
  /usr/bin/python3 -c 'import numpy' >/dev/null 2>&1 || need+=(python3-numpy)
  /usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1 || need+=(python3-matplotlib)
fi
if want windows; then
  # The Windows build (scripts/test-windows.sh): MinGW-w64's compilers, Wine
  # to run the tests, and the sources of what MinGW-w64 lacks, GoogleTest and
  # GCC's libbacktrace (scripts/build-windows-deps.sh).
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-x86-64)
  command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-i686)
  [ -x /usr/lib/wine/wine64 ] && [ -x /usr/lib/wine/wineserver64 ] || need+=(wine64)
  command -v wine >/dev/null 2>&1 || need+=(wine)
  # 32-bit Wine beside it, for the 32-bit build's tests (Debian's i386
  # architecture).
  [ -x /usr/lib/wine/wine ] || need+=(wine32:i386)
  [ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
  compgen -G '/usr/src/gcc-12/gcc-12*.tar.*' >/dev/null || need+=(gcc-12-source)
fi

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${need[*]} (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [[ " ${need[*]} " == *":i386 "* ]]; then
  dpkg --add-architecture i386
fi
apt-get update -qq </dev/null
apt-get install -y -qq --no-install-recommends "${need[@]}" </dev/null
