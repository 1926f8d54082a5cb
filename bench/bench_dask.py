#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""smdfilter.dask on a local cluster of 1 and of 4 worker processes.

    /usr/bin/python3 bench/bench_dask.py [BUILD_DIR [FILES]]   (default build/dev, 2000)

Makes one table of 2000 records of 10 numbers with the examples' generator
and links it under FILES names (the reading is the same work as FILES
different files), then times, best of 3, `read_smd(files).sum().compute()`
on a LocalCluster of 1 worker and of 4 (one thread each, TCP on loopback),
and `load(files[:400], ...)` into one shared table of the private
PostgreSQL server (scripts/pg_test_server), the table and the ledger
dropped before each run. Prints the times and the speed-ups of 4 workers
against 1 (the goals: at least 3 for the sum, 2.5 for the load).
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "dev"
FILES = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
LOADED = min(FILES, 400)
RUNS = 3


def best(action, before=None):
    times = []
    for _ in range(RUNS):
        if before:
            before()
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


def forgotten(client):
    """Waits until the scheduler holds no result of a run before: a run just
    after another would otherwise find its results still there."""
    while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)):
        time.sleep(0.01)


def psql(facts, sql):
    subprocess.run([os.path.join(facts["bin"], "psql"), "-X", "-q", "-h", "127.0.0.1", "-p",
                    facts["port"], "-U", "postgres", "-d", "postgres", "-c", sql], check=True)


def main():
    sys.path.insert(0, str(BUILD / "python"))
    os.environ["PYTHONPATH"] = str(BUILD / "python")
    import distributed
    import smdfilter.dask

    work = pathlib.Path(tempfile.mkdtemp(prefix="bench-dask-"))
    server = subprocess.run([ROOT / "scripts" / "pg_test_server", "start", str(os.getpid())],
                            capture_output=True, text=True, check=True)
    facts = dict(line.split("=", 1) for line in server.stdout.split())
    conninfo = f"host=127.0.0.1 port={facts['port']} user=postgres dbname=postgres"
    try:
        table = work / "numbers.smd"
        subprocess.run([BUILD / "examples" / "smd_make_examples", "--large", table, "2000"],
                       check=True)
        files = []
        for i in range(FILES):
            files.append(str(work / f"part{i:05}.smd"))
            os.link(table, files[-1])

        def fresh():
            psql(facts, "SET client_min_messages = warning; "
                        "DROP TABLE IF EXISTS shared, smdcat_loads")

        results = {}
        for workers in (1, 4):
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1,
                                          processes=True, host="127.0.0.1",
                                          dashboard_address=None) as cluster, \
                    distributed.Client(cluster) as client:
                frame = smdfilter.dask.read_smd(files)
                results[("sum", workers)] = best(lambda: frame.sum().compute(),
                                                 before=lambda: forgotten(client))
                results[("load", workers)] = best(
                    lambda: smdfilter.dask.load(files[:LOADED], conninfo, table="shared"),
                    before=fresh)
        for what, count in (("sum", FILES), ("load", LOADED)):
            one, four = results[(what, 1)], results[(what, 4)]
            print(f"{what:5} {count} files: 1 worker {one * 1000:8.0f} ms, 4 workers "
                  f"{four * 1000:8.0f} ms, speed-up {one / four:4.2f}")
    finally:
        subprocess.run([ROOT / "scripts" / "pg_test_server", "stop", facts["dir"]])
        for f in work.iterdir():
            f.unlink()
        work.rmdir()


if __name__ == "__main__":
    main()
