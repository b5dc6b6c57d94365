#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, builds the consumer project
# against it with find_package, runs it and compares its output bytes.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR CXX_COMPILER LIBDIR
set -euo pipefail
build=$1 source=$2 compiler=$3 libdir=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/outfield share/man/man1/outfield.1.gz include/outfield/runtime/io_api.h \
            "$libdir/liboutfield_runtime.a" "$libdir/cmake/outfield/outfieldConfig.cmake" \
            "$libdir/cmake/outfield/outfieldConfigVersion.cmake"; do
  [ -f "$prefix/$file" ] || fail "$file not installed"
done
# The package configuration must not lead back into the build machine's trees.
if grep -rlF -e "$source" -e "$build" "$prefix/$libdir/cmake"; then
  fail "the package configuration names the source or build tree"
fi

cmake -S "$source/tests/install/consumer" -B "$scratch/consumer" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$compiler" >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log" >&2; fail "the consumer does not configure"; }
cmake --build "$scratch/consumer" >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log" >&2; fail "the consumer does not build"; }

status=0
"$scratch/consumer/consumer" </dev/null >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
[ "$status" -eq 0 ] || fail "consumer exit status $status"
printf ' consumer          42\r\n' | cmp - "$scratch/stdout" || fail "consumer output differs"
[ ! -s "$scratch/stderr" ] || { cat "$scratch/stderr" >&2; fail "consumer wrote to standard error"; }
echo "installed run-time builds and runs in another project"
