#!/usr/bin/env bash
# Builds what the Windows build links and MinGW-w64 does not ship, from
# Debian's source packages, into a prefix per target:
#   PREFIX/x86_64-w64-mingw32, PREFIX/i686-w64-mingw32: GoogleTest and
#     GoogleMock (googletest), GCC's libbacktrace (gcc-12-source)
# PREFIX is the argument, build-windows-deps by default (the presets' place).
# A part whose sources, compiler and recipe are those of its last build is
# not built again.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
root=$(realpath -m "${1:-build-windows-deps}")
jobs=${JOBS:-2}
# Raised when a change here must rebuild what is already built.
recipe=2

googletest_src=/usr/src/googletest
gcc_tarball=$(ls /usr/src/gcc-12/gcc-*.tar.* 2>/dev/null | grep -v '/gm2-' | head -n1 || true)
if [ ! -f "$googletest_src/CMakeLists.txt" ] || [ -z "$gcc_tarball" ]; then
  echo "build-windows-deps.sh: needs the googletest and gcc-12-source packages (scripts/install-deps.sh)" >&2
  exit 1
fi

# What a part was built from: the recipe, the source package, the compiler's
# package.
package_version() {
  dpkg-query -W -f='${Package} ${Version}' "$1" 2>/dev/null || echo "$1 unknown"
}
stamp_of() {
  local triplet=$1 package=$2 compiler
  compiler=$(dpkg-query -S "$(readlink -f "$(command -v "$triplet-gcc-posix")")" 2>/dev/null || true)
  printf 'recipe %s; %s; %s\n' "$recipe" "$(package_version "$package")" \
    "$(package_version "${compiler%%:*}")"
}
up_to_date() { # STAMPFILE CONTENT
  [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]
}

build_googletest() {
  local triplet=$1 prefix=$root/$1 work=$root/work/googletest-$1
  local stamp
  stamp=$(stamp_of "$triplet" googletest)
  up_to_date "$prefix/.googletest" "$stamp" && return 0
  echo "-- GoogleTest for $triplet"
  rm -rf "$work"
  cmake -S "$googletest_src" -B "$work" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/$triplet.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$work" -j"$jobs" >/dev/null
  cmake --install "$work" >/dev/null
  rm -rf "$work"
  echo "$stamp" >"$prefix/.googletest"
}

# libbacktrace is built by GCC's own build and installed by none, so its
# directory is taken from GCC's sources with what its configure script uses
# (the top-level scripts, config/, include/).
gcc_tree=""
unpack_gcc() {
  [ -n "$gcc_tree" ] && return 0
  local top
  # (tar ends on a broken pipe once the first name is read)
  top=$(tar -tf "$gcc_tarball" | head -n1 || true)
  top=${top%%/*}
  rm -rf "$root/work/gcc"
  mkdir -p "$root/work/gcc"
  tar -xf "$gcc_tarball" -C "$root/work/gcc" --no-recursion --wildcards \
    --no-wildcards-match-slash "$top/*" \
    --wildcards-match-slash "$top/libbacktrace/*" "$top/include/*" "$top/config/*"
  gcc_tree=$root/work/gcc/$top
}

build_libbacktrace() {
  local triplet=$1 prefix=$root/$1 work=$root/work/libbacktrace-$1
  local stamp
  stamp=$(stamp_of "$triplet" gcc-12-source)
  up_to_date "$prefix/.libbacktrace" "$stamp" && return 0
  echo "-- libbacktrace for $triplet"
  unpack_gcc
  rm -rf "$work"
  mkdir -p "$work"
  # zlib and liblzma only serve libbacktrace's own tests (it decompresses
  # debugging sections itself): never depend on them.
  (cd "$work" &&
    "$gcc_tree/libbacktrace/configure" --build="$("$gcc_tree/config.guess")" --host="$triplet" \
      --disable-shared --enable-static CC="$triplet-gcc-posix" CFLAGS="-O2 -g" AR_FLAGS=cr \
      ac_cv_lib_z_compress=no ac_cv_lib_lzma_lzma_auto_decoder=no >/dev/null &&
    make -j"$jobs" libbacktrace.la >/dev/null)
  mkdir -p "$prefix/include" "$prefix/lib"
  # backtrace.h takes uintptr_t from gstdint.h (configure's) where the C
  # library is not glibc.
  cp "$gcc_tree/libbacktrace/backtrace.h" "$work/backtrace-supported.h" "$work/gstdint.h" "$prefix/include/"
  cp "$work/.libs/libbacktrace.a" "$prefix/lib/"
  rm -rf "$work"
  echo "$stamp" >"$prefix/.libbacktrace"
}

for triplet in x86_64-w64-mingw32 i686-w64-mingw32; do
  build_googletest $triplet
  build_libbacktrace $triplet
done
rm -rf "$root/work"
