#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own; the Windows
# builds' ctest uses it as its emulator (cmake/toolchains/). A 32-bit program
# runs in the same kind of prefix: Wine's 64-bit loader hands it to the
# 32-bit one (wine32).
#
#   scripts/wine-run.sh [--prefix DIR] PROGRAM [ARGUMENT...]
#   scripts/wine-run.sh [--prefix DIR] --start    make the prefix, keep a server up
#   scripts/wine-run.sh [--prefix DIR] --stop     end the server and its programs
#
# DIR defaults to $WINEPREFIX. Wine's own messages are off unless WINEDEBUG
# says otherwise.
set -euo pipefail
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64

prefix=${WINEPREFIX:-}
if [ "${1:-}" = --prefix ]; then
  prefix=${2:?--prefix needs a directory}
  shift 2
fi
if [ -z "$prefix" ] || [ $# -eq 0 ]; then
  echo "usage: $0 [--prefix DIR] PROGRAM [ARGUMENT...] | --start | --stop (DIR defaults to \$WINEPREFIX)" >&2
  exit 2
fi
WINEPREFIX=$(realpath -m "$prefix")
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}

# A server or a prefix set-up started by a program's own Wine would inherit
# that program's standard streams and outlive it, and a caller that reads them
# to their end (ctest) would wait for ever: both start here, detached from
# them. The server stays `persist` seconds after its last program ends (for
# ever when empty); one already running for the prefix is kept.
ensure_server() {
  local persist=$1
  mkdir -p "$WINEPREFIX"
  "$server" -p"$persist" </dev/null >/dev/null 2>&1 || true
  if [ -f "$WINEPREFIX/.outfield-ready" ]; then
    # The first program on a fresh server starts Wine's services, which
    # would hold its streams: a prefix set up by an earlier run starts them
    # here instead.
    if [ -z "$persist" ]; then "$wine" wineboot </dev/null >/dev/null 2>&1 || true; fi
    return 0
  fi
  # Programs started at once (ctest -j) set the prefix up once.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.outfield-ready" ]; then
      if ! "$wine" wineboot -i </dev/null >/dev/null 2>&1; then
        echo "wine-run.sh: wineboot could not set up $WINEPREFIX" >&2
        exit 1
      fi
      touch "$WINEPREFIX/.outfield-ready"
    fi
  ) 9>"$WINEPREFIX/.outfield-lock"
}

case "$1" in
  --start) ensure_server "" ;;
  --stop) "$server" -k </dev/null >/dev/null 2>&1 || true ;;
  *)
    ensure_server 60
    exec "$wine" "$@"
    ;;
esac
