#!/usr/bin/env python3
"""Checks the #include lines of the run-time and the program against the
layer order of docs/design.md: a file may include files of its own layer or
of layers below it, never above; and no two modules (a header with its
source) may include each other, directly or round a loop.

    scripts/check-layers.py [ROOT]

Prints the layers with their files and the room each include leaves; exits 1
on an include that runs upwards, a loop, or a file that no layer holds."""
import pathlib
import posixpath
import re
import sys

# Lowest first: each layer and the folders that hold it. A folder is one
# layer, so a file's folder alone places it; files in a folder below a listed
# one are in no layer until that folder is listed too.
LAYERS = [
    ("public", ["runtime"]),
    ("platform", ["runtime/platform"]),
    ("diagnostics", ["runtime/diagnostics"]),
    ("units", ["runtime/units"]),
    ("statements", ["runtime/input", "runtime/output", "runtime/arrays"]),
    ("frame", ["runtime/frame"]),
    ("program", ["converter"]),
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    folder = posixpath.dirname(path)
    for index, (_, folders) in enumerate(LAYERS):
        if folder in folders:
            return index
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    files = sorted(p.relative_to(root).as_posix() for d in ("runtime", "converter")
                   for p in (root / d).rglob("*") if p.suffix in (".h", ".cpp", ".def"))
    faults = []
    edges = {}
    for path in files:
        own = layer_of(path)
        if own is None:
            faults.append(f"{path}: in no layer (add its folder to scripts/check-layers.py and docs/design.md)")
            continue
        text = (root / path).read_text()
        for included in INCLUDE.findall(text):
            if not included.startswith(("runtime/", "converter/")):
                continue
            target = layer_of(included)
            if target is None:
                faults.append(f"{path}: includes {included}, which is in no layer")
            elif target > own:
                faults.append(f"{path} ({LAYERS[own][0]}) includes {included} ({LAYERS[target][0]}), "
                              "a layer above it")
            module, other = path.rsplit(".", 1)[0], included.rsplit(".", 1)[0]
            if module != other:
                edges.setdefault(module, set()).add(other)

    # Loops between modules, found by a depth-first walk.
    state, stack = {}, []

    def visit(module):
        state[module] = 1
        stack.append(module)
        for nxt in sorted(edges.get(module, ())):
            if state.get(nxt) == 1:
                loop = stack[stack.index(nxt):] + [nxt]
                faults.append("modules include each other: " + " -> ".join(loop))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[module] = 2

    for module in sorted(edges):
        if module not in state:
            visit(module)

    for index, (name, _) in enumerate(LAYERS):
        members = [f for f in files if layer_of(f) == index]
        print(f"{index + 1} {name:12} {len(members):3} files")
    if faults:
        print("\n".join(faults), file=sys.stderr)
        return 1
    print("layers: every include runs down or across, no module loop")
    return 0


if __name__ == "__main__":
    sys.exit(main())
