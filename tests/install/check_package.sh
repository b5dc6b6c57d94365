#!/usr/bin/env bash
# Builds the .deb and .tar.gz from the built tree, unpacks the .deb into a
# scratch root and runs the unpacked program on the example field.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/packages" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/packages/*.deb)
tars=("$scratch"/packages/*.tar.gz)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb"
[ ${#tars[@]} -eq 1 ] && [ -f "${tars[0]}" ] || fail "no single .tar.gz"
[ "$(dpkg-deb --field "${debs[0]}" Package)" = outfield ] || fail "package name"
dpkg-deb --field "${debs[0]}" Depends | grep -q libc6 || fail "no dependency on the C library"
tar -tzf "${tars[0]}" >"$scratch/listing"
grep -q '/bin/outfield$' "$scratch/listing" || fail "the .tar.gz lacks the program"
grep -q '/share/man/man1/outfield\.1$' "$scratch/listing" || fail "the .tar.gz lacks the manual"

root=$scratch/root
dpkg-deb -x "${debs[0]}" "$root"
program=$root/usr/bin/outfield
[ -x "$program" ] || fail "the .deb does not hold usr/bin/outfield"
[ -f "$root/usr/share/man/man1/outfield.1" ] || fail "the .deb does not hold the manual"

mkdir "$scratch/run"
cd "$scratch/run"
status=0
"$program" "'$source/examples/field.bin'" </dev/null >stdout 2>stderr || status=$?
[ "$status" -eq 0 ] || { cat stderr >&2; fail "exit status $status"; }
cmp cxy.dat "$source/tests/install/field_cxy.dat" || fail "cxy.dat differs"
printf '%s\r\n' ' Dimensions of array:' ' nx=           4 ny=           3' \
  ' i=           3 j=           2 Arr=  2.4999999E+10' >expected
printf 'Fortran Pause - Enter command<CR> or <CR> to continue.\n' >>expected
cmp stdout expected || fail "standard output differs"
[ ! -s stderr ] || { cat stderr >&2; fail "the run wrote to standard error"; }

# The packaged program keeps its debugging information: the traceback of a
# fatal report names the driver's routine and source line.
status=0
"$program" </dev/null >/dev/null 2>stderr || status=$?
[ "$status" -eq 24 ] || fail "exit status $status without an argument"
grep -qE '^outfield +[0-9A-F]+ +MAIN__ +[0-9]+ +Main_outfield\.cpp' stderr ||
  { cat stderr >&2; fail "the traceback of the packaged program lacks routines and lines"; }
echo "the .deb's program converts the example field"
