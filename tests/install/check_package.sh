#!/usr/bin/env bash
# The packages as Debian would take them: three .deb files that lintian
# passes without an error or a warning, the program stripped with its
# debugging information in the -dbgsym package, the .tar.gz with everything,
# and the program of the .deb, unpacked into a scratch root, converting the
# example field.
# Usage: check_package.sh PACKAGES_DIR SOURCE_DIR VERSION LIBDIR
set -euo pipefail
packages=$1 source=$2 version=$3 libdir=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

arch=$(dpkg --print-architecture)
program_deb=$packages/outfield_${version}_$arch.deb
dev_deb=$packages/liboutfield-dev_${version}_$arch.deb
dbgsym_deb=$packages/outfield-dbgsym_${version}_$arch.deb
for deb in "$program_deb" "$dev_deb" "$dbgsym_deb"; do
  [ -f "$deb" ] || fail "no $(basename "$deb")"
done
debs=("$packages"/*.deb)
[ ${#debs[@]} -eq 3 ] || fail "${#debs[@]} .deb files, not 3"
! compgen -G "$packages/*.ddeb" >/dev/null || fail "a .ddeb was left"
tars=("$packages"/*.tar.gz)
[ ${#tars[@]} -eq 1 ] && [ -f "${tars[0]}" ] || fail "no single .tar.gz"

# lintian's own tags, every one (overrides, each with its reason, would sit
# in the package); it warns on standard error when run as root, which is
# not about the packages.
lintian --fail-on error,warning "${debs[@]}" >"$scratch/lintian" 2>&1 || status=$?
grep -vx 'running with root privileges is not recommended!' "$scratch/lintian" >"$scratch/tags" || true
[ ! -s "$scratch/tags" ] && [ "${status:-0}" -eq 0 ] ||
  { cat "$scratch/tags" >&2; fail "lintian reports the packages (status ${status:-0})"; }

field() { dpkg-deb --field "$1" "$2"; }
[ "$(field "$program_deb" Section)" = science ] || fail "section of outfield"
field "$program_deb" Depends | grep -q libc6 || fail "outfield does not depend on the C library"
[ "$(field "$dev_deb" Section)" = libdevel ] || fail "section of liboutfield-dev"
[ "$(field "$dbgsym_deb" Depends)" = "outfield (= $version)" ] || fail "outfield-dbgsym's dependency"
for deb in "${debs[@]}"; do
  # Every line of the description within 80 columns.
  ! field "$deb" Description | grep -q '.\{81\}' || fail "$(basename "$deb"): description line too long"
done

root=$scratch/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
program=$root/usr/bin/outfield
[ -x "$program" ] || fail "outfield does not hold usr/bin/outfield"
# The program stripped, its debugging information under its build id.
! readelf -S "$program" | grep -qE '\.debug_info|\.symtab' || fail "the packaged program is not stripped"
build_id=$(readelf -n "$program" | sed -n 's/^ *Build ID: //p')
[ -n "$build_id" ] || fail "the packaged program has no build id"
debug_file=$root/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
[ -f "$debug_file" ] || fail "outfield-dbgsym lacks .build-id/${build_id:0:2}/${build_id:2}.debug"
readelf -S "$debug_file" 2>/dev/null | grep -q '\.debug_info' || fail "the debug file holds no debugging information"
for file in share/man/man1/outfield.1.gz share/doc/outfield/copyright share/doc/outfield/changelog.gz \
            include/outfield/runtime/io_api.h "$libdir/liboutfield_runtime.a" \
            "$libdir/cmake/outfield/outfieldConfig.cmake" share/doc/liboutfield-dev/copyright; do
  [ -f "$root/usr/$file" ] || fail "the packages lack usr/$file"
done
cmp "$root/usr/share/doc/outfield/copyright" "$source/cmake/debian/copyright" || fail "copyright differs"
holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
[ -n "$holder" ] && grep -qxF "Copyright: $holder" "$root/usr/share/doc/outfield/copyright" ||
  fail "the copyright file does not name LICENSE's holder"
tar -tzf "${tars[0]}" >"$scratch/listing"
for file in /bin/outfield /share/man/man1/outfield.1.gz "/$libdir/liboutfield_runtime.a"; do
  grep -q "$file\$" "$scratch/listing" || fail "the .tar.gz lacks $file"
done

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
echo "lintian passes ${#debs[@]} packages; the .deb's program converts the example field"
