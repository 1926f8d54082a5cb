#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Iterating a table in Python against smdcat's CSV export of it.

    /usr/bin/python3 bench/bench_python.py [BUILD_DIR]     (default build/dev)

Makes 65535 records of 10 numbers with the examples' generator, then times,
best of several runs: `smdcat --format csv FILE > /dev/null` as a whole
process; `for row in smdfilter.open(FILE): pass` inside this process (and as
a whole `python3 -c` process, start and import included); the same with
integers=True (one more pass over the file); and four threads each reading
their own copy, against the four read one after the other. The goal: the
iteration at most 2 times smdcat.

Then Reader.to_pandas() against pandas.read_csv of smdcat's CSV of the same
file, in this process, on the shapes numbers and mixed of bench/tables.h:
rounds that run the two one after the other, the median of the rounds'
ratios (the goal: at most 1.0).
"""

import os
import pathlib
import statistics
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "dev"
RUNS = 9
PANDAS_ROUNDS = 15


def smdcat_path():
    for candidate in (BUILD / "smdcat" / "smdcat", BUILD / "host" / "smdcat"):
        if candidate.exists():
            return candidate
    sys.exit(f"no smdcat under {BUILD}")


def best(action):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


def pandas_against_read_csv(smdfilter, smdcat, work):
    try:
        import pandas
    except ImportError:
        print("to_pandas: skipped, no pandas (Debian: python3-pandas)")
        return
    subprocess.run([BUILD / "bench" / "smd_bench_tables", work], check=True)
    for shape in ("numbers", "mixed"):
        table, csv = work / f"{shape}.smd", work / f"{shape}.csv"
        with open(csv, "wb") as out:
            subprocess.run([smdcat, "--format", "csv", table], stdout=out, check=True)
        ours, theirs = [], []
        for _ in range(PANDAS_ROUNDS):
            start = time.perf_counter()
            smdfilter.open(table).to_pandas()
            middle = time.perf_counter()
            pandas.read_csv(csv)
            ours.append(middle - start)
            theirs.append(time.perf_counter() - middle)
        ratio = statistics.median(a / b for a, b in zip(ours, theirs))
        print(f"to_pandas, {shape:7}                   {statistics.median(ours) * 1000:8.1f} ms   "
              f"read_csv {statistics.median(theirs) * 1000:.1f} ms, {ratio:.2f} x (goal: at most 1)")


def main():
    sys.path.insert(0, str(BUILD / "python"))
    import smdfilter

    work = pathlib.Path(tempfile.mkdtemp(prefix="bench-python-"))
    try:
        table = work / "numbers.smd"
        subprocess.run([BUILD / "examples" / "smd_make_examples", "--large", table, "65535"],
                       check=True)
        smdcat = smdcat_path()

        def export():
            subprocess.run([smdcat, "--format", "csv", table], stdout=subprocess.DEVNULL,
                           check=True)

        def iterate(**options):
            for _ in smdfilter.open(table, **options):
                pass

        env = dict(os.environ, PYTHONPATH=str(BUILD / "python"))
        script = f"import smdfilter\nfor _ in smdfilter.open({str(table)!r}): pass\n"

        def process():
            subprocess.run([sys.executable, "-c", script], env=env, check=True)

        copies = [work / f"copy{i}.smd" for i in range(4)]
        for c in copies:
            shutil.copy(table, c)

        def sequential():
            for c in copies:
                for _ in smdfilter.open(c):
                    pass

        def threads():
            def read(path):
                for _ in smdfilter.open(path):
                    pass
            running = [threading.Thread(target=read, args=(c,)) for c in copies]
            for t in running:
                t.start()
            for t in running:
                t.join()

        csv = best(export)
        loop = best(iterate)
        whole = best(process)
        integers = best(lambda: iterate(integers=True))
        one_by_one = best(sequential)
        together = best(threads)
        print(f"smdcat --format csv > /dev/null      {csv * 1000:8.1f} ms")
        print(f"iteration in Python                  {loop * 1000:8.1f} ms   {loop / csv:.2f} x smdcat (goal: at most 2)")
        print(f"python3 -c (start, import, iterate)  {whole * 1000:8.1f} ms   {whole / csv:.2f} x smdcat")
        print(f"iteration with integers=True         {integers * 1000:8.1f} ms   {integers / csv:.2f} x smdcat")
        print(f"4 files one after the other          {one_by_one * 1000:8.1f} ms")
        print(f"4 files in 4 threads                 {together * 1000:8.1f} ms   {one_by_one / together:.2f} x faster")
        pandas_against_read_csv(smdfilter, smdcat, work)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
