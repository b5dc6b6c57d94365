#!/usr/bin/env python3
"""Times the converter on a generated N x N field against a bare write loop
and against the same driver built with gfortran -O2, in one run, and reports
medians, minimums and peak memory. It also times the system work of a
buffered run alone (bench/system_floor.cpp: the same reads, cut, writes and
close with no formatting), the bound below which no buffered conversion can go.

The field is the smooth one of earlier figures unless --mix names one of
bench/make_bench_field.f90's pseudo-random mixes (mixed, fixed, exponent).

usage: bench/run_converter_bench.py [--size 2000] [--runs 5] [--build build]
                                    [--mix mixed|fixed|exponent]
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sh(args, **kw):
    subprocess.run(args, check=True, **kw)


def timed(argv, cwd, env_extra=None):
    env = dict(os.environ)
    env.update(env_extra or {})
    # The previous run's 164 MB of dirty pages would otherwise be written back
    # during this one, at whatever moment the kernel picks.
    os.sync()
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    elapsed = time.perf_counter() - start
    if proc.returncode != 0 or b"problem in" in out:
        sys.exit(f"{argv[0]} failed with {proc.returncode}: {err.decode(errors='replace')}")
    return elapsed


def peak_kib(peak_rss, argv, cwd, env_extra=None):
    """Peak resident size of one run in KiB, through the small peak_rss
    launcher (a fork from this interpreter would count its own pages)."""
    env = dict(os.environ)
    env.update(env_extra or {})
    out = subprocess.run([peak_rss] + argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                         check=True, capture_output=True, text=True).stdout
    return int(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--mix", choices=["mixed", "fixed", "exponent"])
    args = parser.parse_args()

    sh(["cmake", "-S", ROOT, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", args.build, "-j2", "--target", "outfield", "bare_write_loop", "peak_rss",
        "system_floor"],
       stdout=subprocess.DEVNULL)
    outfield = os.path.join(args.build, "outfield")
    bare = os.path.join(args.build, "bench", "bare_write_loop")
    peak_rss = os.path.join(args.build, "bench", "peak_rss")
    floor = os.path.join(args.build, "bench", "system_floor")

    work = tempfile.mkdtemp(prefix="outfield-bench-")
    try:
        peer = os.path.join(work, "peer_outfield")
        sh(["gfortran", "-O2", "-o", peer, os.path.join(ROOT, "bench", "peer_outfield.f90")])
        maker = os.path.join(work, "make_bench_field")
        sh(["gfortran", "-O2", "-o", maker, os.path.join(ROOT, "bench", "make_bench_field.f90")])
        sh([maker, str(args.size)] + ([args.mix] if args.mix else []), cwd=work)
        # Relative: the argument is read free-form, where a slash ends a value.
        field = "bench-field.bin"
        records = args.size * args.size
        with open(os.path.join(work, "empty-field.bin"), "wb") as empty:
            empty.write(bytes.fromhex("08000000" "00000000" "00000000" "08000000" "00000000" "00000000"))

        cases = [
            ("ours, one write per record", [outfield, field], {}),
            ("bare loop, one write per record", [bare, str(records)], {}),
            ("peer, GFORTRAN_UNBUFFERED_ALL=y", [peer, field], {"GFORTRAN_UNBUFFERED_ALL": "y"}),
            ("ours, FORT_BUFFERED=yes", [outfield, field], {"FORT_BUFFERED": "yes"}),
            ("peer, default (buffered)", [peer, field], {}),
            ("system work alone, buffered pieces", [floor, field, str(records)], {}),
        ]
        times = {name: [] for name, _, _ in cases}
        # Interleave the cases so that drift of the machine hits all alike.
        for _ in range(args.runs):
            for name, argv, env in cases:
                elapsed = timed(argv, work, env)
                times[name].append(elapsed)
        medians = {name: statistics.median(values) for name, values in times.items()}
        minimums = {name: min(values) for name, values in times.items()}

        print(f"field {args.size} x {args.size} ({records} records, {args.mix or 'smooth'}), "
              f"{args.runs} runs each, median and minimum:")
        for name, _, _ in cases:
            runs = " ".join(f"{t:.2f}" for t in times[name])
            print(f"  {name:36s} {medians[name]:8.3f} s {minimums[name]:8.3f} s   ({runs})")

        def ratio(label, over, under):
            print(f"{label:46s}{medians[over] / medians[under]:6.3f}"
                  f"  (minimums {minimums[over] / minimums[under]:6.3f})")

        ratio("ours / bare loop (target <= 1.10):", "ours, one write per record",
              "bare loop, one write per record")
        ratio("ours / peer unbuffered (target < 1):", "ours, one write per record",
              "peer, GFORTRAN_UNBUFFERED_ALL=y")
        ratio("peer buffered / ours buffered (target >= 8):", "peer, default (buffered)",
              "ours, FORT_BUFFERED=yes")
        ratio("ours buffered / system work alone:", "ours, FORT_BUFFERED=yes",
              "system work alone, buffered pieces")
        ratio("peer buffered / system work alone (bound):", "peer, default (buffered)",
              "system work alone, buffered pieces")

        field_bytes = records * 4
        for name, env in (("unbuffered", {}), ("buffered", {"FORT_BUFFERED": "yes"})):
            kib = peak_kib(peak_rss, [outfield, field], work, env)
            limit = (field_bytes + 4 * 1024 * 1024) / 1024
            print(f"peak memory, ours {name}: {kib} KiB (limit field + 4 MiB = {limit:.0f} KiB)")
        print(f"peak memory, ours on an empty field: "
              f"{peak_kib(peak_rss, [outfield, 'empty-field.bin'], work)} KiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
