#!/usr/bin/env bash
# Draws the example field (examples/field.bin, converted by scripts/example.sh)
# as the README shows it: docs/example-field.png, with the README's numpy and
# matplotlib lines and each cell's value written in it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh program pictures
scripts/example.sh >/dev/null
cd examples/out
# Debian's python3, for which its numpy and matplotlib are installed.
/usr/bin/python3 - <<'PYTHON'
import numpy
import matplotlib
matplotlib.use('Agg')
import matplotlib.pyplot as plt
table = numpy.loadtxt('cxy.dat')
nx, ny = int(table[:, 0].max()), int(table[:, 1].max())
field = table[:, 2].reshape(nx, ny)
plt.figure(figsize=(6.4, 4.0))
plt.imshow(field.T, origin='lower', extent=(0.5, nx + 0.5, 0.5, ny + 0.5))
for i in range(1, nx + 1):
    for j in range(1, ny + 1):
        value = field[i - 1, j - 1]
        plt.text(i, j, '%.8G' % value, ha='center', va='center', fontsize=8,
                 color='black' if value > field.min() + (field.max() - field.min()) / 2 else 'white')
plt.xticks(range(1, nx + 1))
plt.yticks(range(1, ny + 1))
plt.xlabel('I')
plt.ylabel('J')
plt.title('examples/field.bin (cxy.dat)')
plt.colorbar()
# No version or date in the file, so that drawing it again gives the same bytes.
plt.savefig('../../docs/example-field.png', dpi=100, metadata={'Software': None})
PYTHON
echo "docs/example-field.png"
