#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each in turn for SECONDS (default
# 1200), one at a time; the inputs that add coverage are merged into
# tests/fuzz/corpus/<target>, which the normal test run replays.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1200}
shift || true
targets=("$@")
# Every target by default, from the list of tests/fuzz/fuzz_targets.h.
[ ${#targets[@]} -gt 0 ] ||
  mapfile -t targets < <(sed -n 's/^ *X(\([a-z0-9_]*\)).*/\1/p' tests/fuzz/fuzz_targets.h)

if ! command -v clang++ >/dev/null 2>&1 || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "clang and libclang-rt-dev are needed (run as root to install them)" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang libclang-rt-dev </dev/null
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOUTFIELD_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"${JOBS:-2}"

found=0
for target in "${targets[@]}"; do
  work=$(mktemp -d)
  cp tests/fuzz/corpus/"$target"/* "$work"/
  echo "== $target: $seconds s"
  # A finding stops this target only: its input is kept under build-fuzz/,
  # the others still run, and the script fails at the end.
  if ! build-fuzz/fuzz_"$target" -max_total_time="$seconds" -rss_limit_mb=1024 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/$target-" "$work" </dev/null; then
    echo "== $target: finding kept as build-fuzz/$target-*"
    found=1
  fi
  build-fuzz/fuzz_"$target" -merge=1 tests/fuzz/corpus/"$target" "$work" </dev/null >/dev/null 2>&1
  rm -rf "$work"
done
exit "$found"
