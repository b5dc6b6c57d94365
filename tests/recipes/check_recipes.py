#!/usr/bin/env python3
"""The README's recipes for the table, run as a user would copy them.

pictures: the gnuplot and the numpy/matplotlib lines on a small table; each
must draw a PNG, and numpy's array must equal the field in the binary file.
batch: the shell loop and the parallel xargs form on three fields and a
broken one; each table must be the one a run of its own writes, and the
broken field's failure must not stop the others.

Every recipe is read from the README and must stand in outfield(1) in the
same words.

Usage: check_recipes.py pictures|batch PROGRAM SOURCE_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

MODE, PROGRAM, SOURCE = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
DEBIAN_PYTHON = "/usr/bin/python3"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def block_around(lines, marker, indent):
    """The run of non-blank lines holding marker, without its indentation."""
    at = next((k for k, line in enumerate(lines) if marker in line), None)
    if at is None:
        fail("no recipe with %r" % marker)
    first, last = at, at
    while first > 0 and lines[first - 1].strip():
        first -= 1
    while last + 1 < len(lines) and lines[last + 1].strip():
        last += 1
    block = lines[first:last + 1]
    if indent is None:
        indent = min(len(line) - len(line.lstrip()) for line in block)
    if any(not line.startswith(" " * indent) for line in block):
        fail("the recipe with %r is not one indented block" % marker)
    return [line[indent:] for line in block]


def recipe(marker):
    """The README's block with marker, checked against the manual page's."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
        from_readme = block_around(readme.read().split("\n"), marker, 4)
    shown = subprocess.run(["man", "-l", os.path.join(SOURCE, "docs", "outfield.1")],
                           env=dict(os.environ, LC_ALL="C", MANWIDTH="200", MANPAGER="cat",
                                    PAGER="cat"),
                           check=True, capture_output=True, text=True).stdout
    from_manual = block_around(shown.split("\n"), marker, None)
    if from_manual != from_readme:
        fail("README and outfield(1) differ in the recipe with %r:\n%s\n---\n%s"
             % (marker, "\n".join(from_readme), "\n".join(from_manual)))
    return "\n".join(from_readme) + "\n"


def record(payload):
    """One sequential unformatted record as GNU Fortran writes it."""
    return struct.pack("<i", len(payload)) + payload + struct.pack("<i", len(payload))


def write_field(path, nx, ny, value):
    """A field of nx x ny reals, ARRAY(I, J) = value(i, j), in column order."""
    data = [value(i, j) for j in range(1, ny + 1) for i in range(1, nx + 1)]
    with open(path, "wb") as out:
        out.write(record(struct.pack("<2i", nx, ny)))
        out.write(record(struct.pack("<%df" % len(data), *data)))


def convert(directory, field):
    """The program on field in directory, as a user runs it; the table's bytes."""
    os.makedirs(directory, exist_ok=True)
    subprocess.run([PROGRAM, '"%s"' % os.path.abspath(field)], cwd=directory,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    with open(os.path.join(directory, "cxy.dat"), "rb") as table:
        return table.read()


def shell(script, directory, status=0):
    environment = dict(os.environ, PATH=os.path.dirname(PROGRAM) + os.pathsep + os.environ["PATH"])
    result = subprocess.run(["sh", "-c", script], cwd=directory, env=environment,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != status:
        fail("the recipe ended with status %d:\n%s%s\n%s"
             % (result.returncode, result.stdout, result.stderr, script))
    return result


def check_png(path):
    if not os.path.isfile(path):
        fail("no picture %s" % path)
    with open(path, "rb") as picture:
        head = picture.read(24)
    width, height = struct.unpack(">2I", head[16:24])
    if head[:8] != b"\x89PNG\r\n\x1a\n" or width < 100 or height < 100:
        fail("%s is not a picture" % path)


def pictures(scratch):
    # Not square, so that a table read across its order does not fit; the
    # values are exact in the table's eight digits; one is above 1.0E10, so
    # the run pauses (and goes on at the end of its input).
    nx, ny = 5, 3
    field = os.path.join(scratch, "field.bin")
    write_field(field, nx, ny, lambda i, j: 1.5e10 if (i, j) == (4, 2) else (10 * i + j) * 0.25 - 7)
    convert(scratch, field)

    shell(recipe("set view map"), scratch)
    check_png(os.path.join(scratch, "cxy.png"))
    os.remove(os.path.join(scratch, "cxy.png"))

    # The numpy lines, then a comparison of their array with the binary file.
    python = recipe("numpy.loadtxt")
    lines = python.split("\n")
    if lines[0] != "python3 <<'EOF'" or lines[-2] != "EOF":
        fail("the numpy recipe is not one python3 here-document")
    check = "\n".join(lines[1:-2]) + """
raw = open('field.bin', 'rb').read()
dims = numpy.frombuffer(raw, '<i4', 2, 4)
start = 4 + 8 + 4 + 4
stored = numpy.frombuffer(raw, '<f4', int(dims[0] * dims[1]), start)
expected = stored.reshape(int(dims[1]), int(dims[0])).T
assert field.shape == expected.shape, (field.shape, expected.shape)
assert numpy.array_equal(field.astype(numpy.float32), expected), (field, expected)
print('numpy array equals the field', field.shape)
"""
    # Debian's python3, whose numpy and matplotlib the packages install.
    result = subprocess.run([DEBIAN_PYTHON, "-c", check], cwd=scratch, capture_output=True,
                            text=True)
    if result.returncode != 0:
        fail("the numpy recipe:\n" + result.stdout + result.stderr)
    print(result.stdout, end="")
    check_png(os.path.join(scratch, "cxy.png"))
    print("gnuplot and matplotlib drew the %d x %d table" % (nx, ny))


def batch(scratch):
    sizes = {"north": (4, 3), "south": (2, 6), "deep": (7, 5)}
    expected = {}
    for number, (name, (nx, ny)) in enumerate(sorted(sizes.items())):
        field = os.path.join(scratch, name + ".bin")
        write_field(field, nx, ny, lambda i, j: number * 100 + i - 0.5 * j)
        expected[name] = convert(os.path.join(scratch, "alone", name), field)
    if len(set(expected.values())) != len(expected):
        fail("the three tables are not distinct")
    shutil.rmtree(os.path.join(scratch, "alone"))

    # With them a field cut after its dimensions (status 24): the loop goes
    # on (its status is the last conversion's, "south"), xargs goes on and
    # ends with 123.
    broken = os.path.join(scratch, "broken.bin")
    with open(broken, "wb") as out:
        out.write(record(struct.pack("<2i", 3, 3)))
    for marker, status in (("for f in", 0), ("xargs -0", 123)):
        work = os.path.join(scratch, "work")
        os.mkdir(work)
        for name in list(sizes) + ["broken"]:
            shutil.copy(os.path.join(scratch, name + ".bin"), work)
        result = shell(recipe(marker), work, status)
        if "forrtl: severe (24)" not in result.stderr:
            fail("%s: no fatal report for broken.bin" % marker)
        for name in sizes:
            with open(os.path.join(work, name, "cxy.dat"), "rb") as table:
                if table.read() != expected[name]:
                    fail("%s: the table of %s.bin differs" % (marker, name))
            if os.path.getsize(os.path.join(work, name, "outfield.log")) == 0:
                fail("%s: no console lines for %s.bin" % (marker, name))
        shutil.rmtree(work)
    print("the loop and xargs -P convert %d fields, each to its own table" % len(sizes))


with tempfile.TemporaryDirectory() as scratch:
    {"pictures": pictures, "batch": batch}[MODE](scratch)
