#!/usr/bin/env python3
"""Checks the #include lines of the run-time and the program against the
layer order of docs/design.md: a file may include files of its own layer or
of layers below it, never above; and no two modules (a header with its
source) may include each other, directly or round a loop.

    scripts/check-layers.py [ROOT]

Prints the layers with their files and the room each include leaves; exits 1
on an include that runs upwards, a loop, or a file that no layer holds."""
import fnmatch
import pathlib
import re
import sys

# Lowest first. A file belongs to the first layer whose pattern it matches.
LAYERS = [
    ("public", ["runtime/io_api.h", "runtime/io_items.h", "runtime/diagnostics/status.h",
                "runtime/diagnostics/arrays.h"]),
    ("platform", ["runtime/frame/platform/*"]),
    ("diagnostics", ["runtime/diagnostics/catalog.*", "runtime/diagnostics/memory.*",
                     "runtime/diagnostics/run_state.*", "runtime/diagnostics/report_buffer.*",
                     "runtime/diagnostics/traceback.*", "runtime/diagnostics/report.*",
                     "runtime/diagnostics/message.*", "runtime/diagnostics/messages.def"]),
    ("units", ["runtime/units/*", "runtime/input/conversion_settings.*"]),
    ("statements", ["runtime/input/*", "runtime/output/*", "runtime/diagnostics/arrays.cpp",
                    "runtime/diagnostics/compiled_checks.cpp"]),
    ("frame", ["runtime/frame/*"]),
    ("program", ["converter/*"]),
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    for index, (_, patterns) in enumerate(LAYERS):
        if any(fnmatch.fnmatch(path, p) for p in patterns):
            return index
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    files = sorted(str(p.relative_to(root)) for d in ("runtime", "converter")
                   for p in (root / d).rglob("*") if p.suffix in (".h", ".cpp", ".def"))
    faults = []
    edges = {}
    for path in files:
        own = layer_of(path)
        if own is None:
            faults.append(f"{path}: in no layer (add it to scripts/check-layers.py and docs/design.md)")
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
