#!/usr/bin/env bash
# The packages installed by apt-get as a user installs them, in a copy of
# this system that the test throws away (a mount namespace in which an
# overlay over / is the root): with outfield and liboutfield-dev, the fatal
# report's traceback shows image and address with "Unknown" routine, line
# and source, and another project builds against the installed run-time;
# with outfield-dbgsym added, the traceback finds the debugging information
# by the program's build id and names MAIN__ with its line and source.
# Needs root (mounts, apt-get); otherwise skipped (status 77).
# Usage: check_installed.sh PACKAGES_DIR SOURCE_DIR VERSION
set -euo pipefail
packages=$1 source=$2 version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing the packages needs root"
  exit 77
fi
arch=$(dpkg --print-architecture)
for package in outfield liboutfield-dev outfield-dbgsym; do
  [ -f "$packages/${package}_${version}_$arch.deb" ] || fail "no ${package}_${version}_$arch.deb"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# What runs inside the copy, as root of it.
cat >"$scratch/inside.sh" <<'INSIDE'
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
arch=$(dpkg --print-architecture) version=$1
cd /tmp/outfield-test
apt_install() { apt-get install -y -q --no-install-recommends "$@" </dev/null >apt.log 2>&1 ||
                  { cat apt.log >&2; fail "apt-get install $*"; }; }
# From none of them installed, whatever this system has.
dpkg --purge outfield-dbgsym liboutfield-dev outfield >/dev/null 2>&1 || true

# A fatal report: no argument, end of file in the argument's read (24).
report() {
  local status=0
  outfield </dev/null >/dev/null 2>"$1" || status=$?
  [ "$status" -eq 24 ] || { cat "$1" >&2; fail "exit status $status without an argument"; }
  head -1 "$1" | grep -q '^forrtl: severe (24): end-of-file during read' || fail "the report's message line"
  cat "$1"
}

apt_install ./outfield_${version}_$arch.deb ./liboutfield-dev_${version}_$arch.deb
[ "$(command -v outfield)" = /usr/bin/outfield ] || fail "outfield is not on the path"
MANPAGER=cat MANWIDTH=80 man outfield 2>/dev/null | grep -qx EXAMPLES || fail "man outfield"
report without-debug
# Every row of the program's own frames: image and address, nothing more known.
grep -E '^outfield +[0-9A-F]+ ' without-debug >rows || fail "no row of the program"
! grep -vE '^outfield +[0-9A-F]{8} +Unknown +Unknown +Unknown$' rows || fail "a row names more than Unknown"
[ "$(wc -l <rows)" -ge 3 ] || fail "too few rows"

# Another project finds the installed run-time in the multiarch directory.
cmake -S consumer -B consumer-build -DCMAKE_BUILD_TYPE=Release >configure.log 2>&1 ||
  { cat configure.log >&2; fail "the consumer does not configure"; }
grep -q "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)/cmake/outfield" \
  consumer-build/CMakeCache.txt || fail "the consumer did not find the package in the multiarch directory"
cmake --build consumer-build >build.log 2>&1 || { cat build.log >&2; fail "the consumer does not build"; }
consumer-build/consumer </dev/null >stdout 2>stderr || fail "consumer exit status $?"
printf ' consumer          42\r\n' | cmp - stdout || fail "consumer output differs"
[ ! -s stderr ] || { cat stderr >&2; fail "consumer wrote to standard error"; }

apt_install ./outfield-dbgsym_${version}_$arch.deb
report with-debug
grep -qE '^outfield +[0-9A-F]{8} +MAIN__ +[0-9]+ +Main_outfield\.cpp$' with-debug ||
  fail "with outfield-dbgsym the traceback does not name MAIN__ with its line"
! grep -E '^outfield ' with-debug | grep -vE 'Unknown +Unknown +Unknown$' | grep -q Unknown ||
  fail "a row of the program lacks its routine, line or source"
INSIDE

# The copy: an overlay whose changes go to a tmpfs, in a mount namespace of
# its own, so that nothing of it reaches this system.
unshare --mount --propagation private true ||
  fail "no mount namespace for the copy of the system (root without CAP_SYS_ADMIN?)"
status=0
unshare --mount --propagation private bash -s "$scratch" "$packages" "$source" "$version" <<'OUTSIDE' || status=$?
set -euo pipefail
scratch=$1 packages=$2 source=$3 version=$4
changes=$scratch/changes root=$scratch/root
mkdir -p "$changes" "$root"
mount -t tmpfs outfield-test "$changes"
mkdir "$changes/upper" "$changes/work"
mount -t overlay overlay -o "lowerdir=/,upperdir=$changes/upper,workdir=$changes/work" "$root"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mkdir -p "$root/tmp/outfield-test"
cp "$packages"/*.deb "$scratch/inside.sh" "$root/tmp/outfield-test/"
cp -r "$source/tests/install/consumer" "$root/tmp/outfield-test/consumer"
chroot "$root" /bin/bash /tmp/outfield-test/inside.sh "$version"
OUTSIDE
[ "$status" -eq 0 ] || fail "the packages installed by apt-get (status $status)"
echo "apt-get installs the packages; the traceback reads the debugging information of outfield-dbgsym"
