#!/usr/bin/env python3
"""Checks that the per-record code still fits the pages docs/design.md claims.

    scripts/check-hot-pages.py PROGRAM [PAGES]

Every function marked [[gnu::hot]] in runtime/ and converter/ is looked up in
the program's symbol table (nm); the ones that stand as symbols of their own
(the others were inlined into them) must lie together within PAGES (default
2) pages of 4096 bytes. Prints each with its address and size, and the room
left; exits 1 when they spread further."""
import pathlib
import re
import subprocess
import sys

PAGE = 4096
HOT = re.compile(r"^\s*\[\[[^\]]*\bgnu::hot\b[^\]]*\]\][^;{(]*?\b(\w+)\s*\(", re.M)


def hot_names(root):
    names = set()
    for folder in ("runtime", "converter"):
        for path in (root / folder).rglob("*.cpp"):
            names.update(HOT.findall(path.read_text()))
    return names


def function_name(symbol):
    """The bare name of a demangled function symbol."""
    symbol = symbol.replace("(anonymous namespace)::", "")
    return symbol.split("(", 1)[0].split("::")[-1]


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = sys.argv[1]
    pages_claimed = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    root = pathlib.Path(__file__).resolve().parent.parent
    names = hot_names(root)
    if not names:
        print("no [[gnu::hot]] function found in the sources", file=sys.stderr)
        return 1
    table = subprocess.run(["nm", "-C", "-S", "--defined-only", program], check=True,
                           capture_output=True, text=True).stdout
    found = {}
    for line in table.splitlines():
        parts = line.split(None, 3)
        if len(parts) < 4 or parts[2] not in "tT":
            continue
        symbol = parts[3]
        # The optimiser's specialised copies (.isra, .constprop, .lto_priv)
        # are the hot code itself; a .cold part was moved out on purpose.
        if ".cold" in symbol:
            continue
        base = function_name(symbol)
        if base in names:
            found[symbol] = (int(parts[0], 16), int(parts[1], 16))
    if not found:
        print(f"none of the hot functions is a symbol of {program}", file=sys.stderr)
        return 1
    start = min(address for address, _ in found.values())
    end = max(address + size for address, size in found.values())
    first_page = start // PAGE
    pages = (end - 1) // PAGE - first_page + 1
    for symbol, (address, size) in sorted(found.items(), key=lambda item: item[1]):
        print(f"  {address:#8x} {size:5d}  {symbol}")
    inlined = sorted(names - {function_name(s.split(" [clone", 1)[0]) for s in found})
    if inlined:
        print("  inlined into the above: " + ", ".join(inlined))
    room = pages_claimed * PAGE - (end - first_page * PAGE)
    print(f"hot code: {end - start} bytes on {pages} page(s) of {pages_claimed} claimed, "
          f"{room} bytes of room left")
    if pages > pages_claimed:
        print(f"the per-record code spreads over {pages} pages; docs/design.md claims "
              f"{pages_claimed}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
