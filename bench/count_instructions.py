#!/usr/bin/env python3
"""Counts the converter's instructions per record under callgrind and splits
them into the steps a record passes through.

Each field is converted at two sizes; instructions per record are
(Ir(large) - Ir(small)) / (records(large) - records(small)), so start-up, the
field's reading and the end of the run cancel out. Instruction counts do not
depend on the machine's load, unlike wall time (bench/run_converter_bench.py).

usage: bench/count_instructions.py [--build DIR | --binary PATH]
           [--mix mixed|fixed|exponent|all] [--mode default|buffered|both]
           [--sizes A B | --fields SMALL.bin LARGE.bin] [--keep DIR]

It builds nothing: build the program first (cmake --preset release &&
cmake --build --preset release --target outfield).
"""
import argparse
import collections
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# ---- where a record's instructions are charged ----------------------------------
#
# The per-record path is inlined across files: the writer's entry points hold
# the per-item work, the record framing and the buffer keeping, and the cell
# loop holds the element reads. The cost of a compiled function would therefore say
# little about a step. Each instruction is charged instead by the source line
# it was compiled from (callgrind's fl=/fi=/fe= records): by that line's file,
# and for the two files that hold more than one step, by the function whose
# source encloses the line. Code from outside the tree (the standard library's
# headers) counts where the compiled function's own file puts it.
#
# Paths are matched from their converter/ or runtime/ part; first match wins.
# WRITER and EDITING split by function name below. Whatever matches nothing is
# "other" and is listed under the table, so that a renamed file or function
# shows instead of being charged to the wrong step.
WRITER, EDITING = "writer", "editing"
FILE_STEPS = [
    (r"converter/", "driver"),
    (r"runtime/arrays", "driver"),
    (r"runtime/units/for_lub_mgt\.", "lock"),
    (r"runtime/platform/busy_flag\.", "lock"),
    (r"runtime/output/for_wseq_lis\.", WRITER),
    (r"runtime/output/(numeric_edit|real4_digits|wide_integer)\.", EDITING),
    (r"runtime/output/for_put\.", "framing"),
    (r"runtime/units/(channel|record_buffer)\.", "channel"),
    (r"runtime/platform/", "platform"),
]
# The list writer: the per-item work (entry, descriptor, field and room,
# placing) against the statement's begin and end. First match wins.
WRITER_FUNCTIONS = [
    (r"transfer|place_|put_|decode|edit|field|write_item|le_word|room_left", "dispatch"),
    (r"begin|start_list|let_go|statement|refus|note_item_room|record|column|read_ahead|connect|unit_not",
     "statement"),
]
# The editing: a function that names an integer is the integer editing; the
# rest (digits, decades, tables) is the real editing's. A shared helper whose
# name says neither counts for the function it was compiled into.
INTEGER_FUNCTION = r"(^|_)int(eger)?\d*(_|$)"

STEPS = [
    ("driver", "driver"),
    ("lock", "unit lock pair"),
    ("statement", "statement set-up and end"),
    ("dispatch", "item dispatch"),
    ("integers", "integers"),
    ("real", "real"),
    ("framing", "framing"),
    ("channel", "channel"),
    ("platform", "platform write"),
    ("other", "other"),
]
MODES = {"default": "no", "buffered": "yes"}
MIXES = ["mixed", "fixed", "exponent"]


def fail(message):
    sys.exit(f"count_instructions: {message}")


# ---- callgrind's output ---------------------------------------------------------


def read_callgrind(path):
    """Self cost (Ir) per (function's file, function, source file, line), and
    the total the file states. Call lines carry the callee's inclusive cost,
    which the callee's own records hold already: they are skipped."""
    names = {}

    def name(kind, text):
        match = re.match(r"\((\d+)\)(?:\s(.*))?$", text)
        if not match:
            return text
        if match.group(2) is not None:
            names[kind, match.group(1)] = match.group(2)
        return names.get((kind, match.group(1)), text)

    costs = collections.Counter()
    home = source = function = None
    line = 0
    call_follows = False
    stated = None
    with open(path) as lines:
        for text in lines:
            text = text.rstrip("\n")
            if not text or text[0] == "#":
                continue
            first = text[0]
            if first.isdigit() or first in "+-*":
                fields = text.split()
                position = fields[0]
                if position[0] == "+":
                    line += int(position[1:])
                elif position[0] == "-":
                    line -= int(position[1:])
                elif position != "*":
                    line = int(position, 0)
                if call_follows:
                    call_follows = False
                    continue
                costs[home, function, source, line] += int(fields[1]) if len(fields) > 1 else 0
                continue
            key, _, value = text.partition("=")
            if key == "fl":
                home = source = name("fl", value)
            elif key in ("fi", "fe"):
                source = name("fl", value)
            elif key == "fn":
                function = name("fn", value)
            elif key in ("cfi", "cfl", "jfi"):
                name("fl", value)
            elif key in ("cfn", "jfn"):
                name("fn", value)
            elif key in ("ob", "cob"):
                name("ob", value)
            elif key == "calls":
                call_follows = True
            elif text.startswith(("summary:", "totals:")):
                stated = int(text.split()[1])
    counted = sum(costs.values())
    if stated is not None and counted != stated:
        fail(f"{path}: read {counted} instructions, the file states {stated}")
    return costs


def short_name(symbol):
    """write_file from outfield::platform::write_file(long, void const*, ...)."""
    symbol = (symbol or "").replace("(anonymous namespace)", "")
    symbol = symbol.split("(")[0]
    while "<" in symbol:
        trimmed = re.sub(r"<[^<>]*>", "", symbol)
        if trimmed == symbol:
            break
        symbol = trimmed
    return symbol.split("::")[-1].strip()


# ---- the sources ----------------------------------------------------------------

DEFINITION = re.compile(r"^(?:\[\[.*?\]\]\s*)*[^=;(]*?\b([A-Za-z_]\w*)\s*\(")
TYPE = re.compile(r"^(?:template\s*<.*>\s*)?(?:struct|class|union)\s+(?:alignas\(\w+\)\s+)?(\w+)")
NOT_NAMES = {"static_assert", "alignas", "decltype", "sizeof"}
_enclosing = {}


def enclosing_functions(path, built):
    """Line number -> name of the top-level function (or class) whose body
    holds the line; or why the source cannot tell: it is not there, or it
    changed after the program was built (at time `built`), so its lines may
    have moved. Relies on the code's clang-format layout: a top-level
    definition starts at column 0 and its closing brace stands at column 0."""
    if path not in _enclosing:
        try:
            if os.path.getmtime(path) > built:
                _enclosing[path] = "changed since the program was built"
                return _enclosing[path]
            with open(path, errors="replace") as source:
                lines = source.read().splitlines()
        except OSError:
            _enclosing[path] = "not found"
            return _enclosing[path]
        names = {}
        current = None
        for number, text in enumerate(lines, 1):
            if text and not text[0].isspace() and not text.startswith(("//", "#")):
                if text.startswith("}"):
                    names[number] = current
                    current = None
                    continue
                match = TYPE.match(text) or DEFINITION.match(text)
                current = match.group(1) if match else None
                if text.rstrip().endswith(";") or current in NOT_NAMES:
                    current = None  # a declaration or an assertion: no body
            names[number] = current
        _enclosing[path] = names
    return _enclosing[path]


def tree_path(path):
    match = re.search(r"(?:^|/)((?:converter|runtime)/.+)$", path or "")
    return match.group(1) if match else None


def file_step(relative):
    for pattern, step in FILE_STEPS:
        if re.match(pattern, relative):
            return step
    return None


def classify(home, function, source, line, built, unread):
    """(step, where) of one instruction; where names it for the list of
    what matched nothing. Sources that cannot tell the enclosing function
    go into unread; their lines count by the compiled function instead."""
    compiled = short_name(function)
    relative = tree_path(source)
    enclosing = None
    if relative is None:
        # Outside the tree (the standard library's headers): the line counts
        # where the compiled function's own file puts it.
        relative, enclosing = tree_path(home), compiled
        if relative is None:
            return "other", f"{source}:{compiled}"
    step = file_step(relative)
    if step is None:
        return "other", f"{relative}:{compiled}"
    if step not in (WRITER, EDITING):
        return step, None
    if enclosing is None:
        names = enclosing_functions(source, built)
        if isinstance(names, str):
            unread[relative] = names
        else:
            enclosing = names.get(line)
        enclosing = enclosing or compiled
    if step == WRITER:
        for pattern, named in WRITER_FUNCTIONS:
            if re.search(pattern, enclosing):
                return named, None
        return "other", f"{relative}:{enclosing}"
    if re.search(INTEGER_FUNCTION, enclosing) or re.search(INTEGER_FUNCTION, compiled):
        return "integers", None
    return "real", None


def per_record(small, large, records_small, records_large, built, unread):
    """Instructions per record by step, and the unmatched places."""
    difference = collections.Counter(large)
    difference.subtract(small)
    steps = collections.Counter()
    unmatched = collections.Counter()
    records = records_large - records_small
    for (home, function, source, line), cost in difference.items():
        if cost == 0:
            continue
        step, where = classify(home, function, source, line, built, unread)
        steps[step] += cost / records
        if where is not None:
            unmatched[where] += cost / records
    return steps, unmatched


# ---- the runs -------------------------------------------------------------------


def field_records(path):
    """nx * ny from a field file's first record (little-endian markers)."""
    with open(path, "rb") as field:
        head = field.read(16)
    if len(head) < 16 or struct.unpack("<i", head[:4])[0] != 8:
        fail(f"{path}: not a field file (its first record is not nx, ny)")
    nx, ny = struct.unpack("<ii", head[4:12])
    return nx * ny


def run_converter(binary, field, records, mode, run_dir, out_file):
    os.makedirs(run_dir)
    # The argument is read free-form, where a slash ends a value: the field
    # goes into the run's directory under a plain name.
    shutil.copyfile(field, os.path.join(run_dir, "field.bin"))
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("FORT", "F_UFMTENDIAN", "TBK_"))}
    env["FORT_BUFFERED"] = MODES[mode]
    proc = subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", binary, "field.bin"],
        cwd=run_dir, env=env, stdin=subprocess.DEVNULL, capture_output=True)
    if proc.returncode != 0:
        output = proc.stdout.decode(errors="replace") + proc.stderr.decode(errors="replace")
        fail(f"{binary} on {field} ({mode}) exited with {proc.returncode}:\n{output[-2000:]}")
    if b"Arr=" in proc.stdout:
        fail(f"{field} holds a value above the reporting threshold: the run paused")
    try:
        with open(os.path.join(run_dir, "cxy.dat"), "rb") as table:
            text = table.read()
    except OSError as error:
        fail(f"{binary} on {field} ({mode}) left no table: {error}")
    lines = text.count(b"\n")
    if lines != records:
        fail(f"{binary} on {field} ({mode}) wrote {lines} lines to cxy.dat, not {records}")
    exponent = sum(1 for record in text.splitlines() if b"E" in record)
    shutil.rmtree(run_dir)
    return exponent / records


def measure(binary, label, fields, modes, work, keep):
    """Per mode: steps per record and the unmatched places; and the share of
    values in exponent form."""
    records = [field_records(path) for path in fields]
    if records[0] >= records[1]:
        fail(f"the second field must be the larger: {records[0]} and {records[1]} records")
    results = {}
    share = None
    notes = set()
    for mode in modes:
        costs = []
        for path, count in zip(fields, records):
            name = f"{label}-{mode}-{count}"
            out_file = os.path.join(work, name + ".callgrind")
            share = run_converter(binary, path, count, mode, os.path.join(work, name), out_file)
            costs.append(read_callgrind(out_file))
            if keep:
                shutil.copy(out_file, keep)
        unread = {}
        results[mode] = per_record(costs[0], costs[1], records[0], records[1],
                                   os.path.getmtime(binary), unread)
        for relative, reason in sorted(unread.items()):
            notes.add(f"note: the source of {relative} {reason}; "
                      "its lines count by the function they were compiled into")
    return records, share, results, sorted(notes)


def print_table(title, records, share, results, notes, modes):
    sides = " and ".join(f"{int(n ** 0.5)} x {int(n ** 0.5)}" if int(n ** 0.5) ** 2 == n
                         else f"{n} records" for n in records)
    print(f"{title}: {sides} ({records[0]} and {records[1]} records), "
          f"{100 * share:.1f}% of the values in exponent form")
    print("instructions per record (difference of the two runs)")
    print(f"  {'step':26s}" + "".join(f"{mode:>10s}" for mode in modes))
    for key, label in STEPS:
        print(f"  {label:26s}" + "".join(f"{results[mode][0][key]:10.1f}" for mode in modes))
    print(f"  {'total':26s}" + "".join(f"{sum(results[mode][0].values()):10.1f}" for mode in modes))
    places = collections.Counter()
    for mode in modes:
        for where, cost in results[mode][1].items():
            if abs(cost) > abs(places[where]):
                places[where] = cost
    shown = [(where, cost) for where, cost in places.most_common() if abs(cost) >= 0.05]
    for where, cost in shown[:8]:
        print(f"  other: {where} {cost:.1f}")
    for note in notes:
        print(note)
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="build directory whose outfield is measured (default build/)")
    parser.add_argument("--binary", help="the converter to measure instead (another commit's)")
    parser.add_argument("--mix", choices=MIXES + ["all"], default="all",
                        help="the generated field's values (default all: a table each)")
    parser.add_argument("--mode", choices=list(MODES) + ["both"], default="both",
                        help="default: FORT_BUFFERED=no; buffered: FORT_BUFFERED=yes")
    parser.add_argument("--sizes", nargs=2, type=int, default=[200, 400], metavar=("A", "B"),
                        help="the generated fields are A x A and B x B (default 200 400)")
    parser.add_argument("--fields", nargs=2, metavar=("SMALL", "LARGE"),
                        help="measure these two field files instead of generated ones")
    parser.add_argument("--keep", metavar="DIR", help="keep the callgrind outputs in DIR")
    args = parser.parse_args()

    binary = os.path.abspath(args.binary or os.path.join(args.build, "outfield"))
    if not os.access(binary, os.X_OK):
        fail(f"no program at {binary}: cmake --preset release && "
             "cmake --build --preset release --target outfield")
    if shutil.which("valgrind") is None:
        fail("valgrind is missing: scripts/install-deps.sh tests")
    modes = list(MODES) if args.mode == "both" else [args.mode]
    if not args.fields and not 0 < args.sizes[0] < args.sizes[1]:
        fail("--sizes takes two sizes, the smaller first")
    if args.keep:
        args.keep = os.path.abspath(args.keep)
        os.makedirs(args.keep, exist_ok=True)

    print(f"binary: {binary}\n")
    work = tempfile.mkdtemp(prefix="outfield-count-")
    try:
        if args.fields:
            fields = [os.path.abspath(path) for path in args.fields]
            records, share, results, notes = measure(binary, "fields", fields, modes, work,
                                                     args.keep)
            print_table(f"{args.fields[0]} and {args.fields[1]}", records, share, results, notes,
                        modes)
            return
        if shutil.which("gfortran") is None:
            fail("gfortran is missing: scripts/install-deps.sh tests")
        maker = os.path.join(work, "make_bench_field")
        subprocess.run(["gfortran", "-O2", "-o", maker,
                        os.path.join(ROOT, "bench", "make_bench_field.f90")], check=True)
        for mix in MIXES if args.mix == "all" else [args.mix]:
            fields = []
            for size in args.sizes:
                subprocess.run([maker, str(size), mix], cwd=work, check=True)
                path = os.path.join(work, f"{mix}-{size}.bin")
                os.replace(os.path.join(work, "bench-field.bin"), path)
                fields.append(path)
            records, share, results, notes = measure(binary, mix, fields, modes, work, args.keep)
            print_table(f"mix {mix}, fields", records, share, results, notes, modes)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
