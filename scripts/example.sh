#!/usr/bin/env bash
# Builds the converter and runs it on the sample field in examples/; the
# table lands in examples/out/cxy.dat.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh program
# The program alone: the tests and benchmarks need what only the test
# command installs (the preset turns them on again for it).
cmake --preset release -DOUTFIELD_TESTS=OFF -DOUTFIELD_BENCH=OFF >/dev/null
cmake --build --preset release -j"${JOBS:-2}" --target outfield
mkdir -p examples/out
cd examples/out
set +e
# The argument is read free-form, where a slash ends an unquoted value.
../../build/outfield "'../field.bin'" </dev/null
status=$?
set -e
echo "exit status: $status"
echo "--- examples/out/cxy.dat ---"
cat cxy.dat
exit $status
