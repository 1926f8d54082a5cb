# SPDX-License-Identifier: MIT
"""Shared fixtures: the example tables, the tables our writer makes for these
tests, smdcat's CSV of a table, and the SQLite extension."""

import csv
import datetime
import io
import math
import os
import pathlib
import sqlite3
import subprocess

import pytest


def _env(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set; run these tests through ctest")
    return value


@pytest.fixture(scope="session")
def tables(tmp_path_factory):
    """Every table by name: the examples and hostile, damaged, many, empty."""
    made = tmp_path_factory.mktemp("tables")
    subprocess.run([_env("SMD_QUERY_FIXTURES"), str(made)], check=True)
    found = {p.stem: p for p in made.glob("*.smd")}
    examples = pathlib.Path(_env("SMD_SOURCE_DIR"), "examples")
    found.update({p.stem: p for p in examples.glob("*.smd")})
    return found


# The tables that read completely, for the comparisons with smdcat.
WHOLE = ["customers", "parts_fixed", "hostile", "many", "empty"]


def smdcat_csv(path, *options):
    """smdcat's CSV of a table: (header, rows, exit status, standard error)."""
    run = subprocess.run([_env("SMDCAT_PATH"), "--format", "csv", *options, str(path)],
                         capture_output=True)
    rows = list(csv.reader(io.StringIO(run.stdout.decode("utf-8"), newline="")))
    header = rows.pop(0) if rows else []
    return header, rows, run.returncode, run.stderr.decode("utf-8")


def kinds_of(path):
    import smdfilter
    with smdfilter.open(path) as reader:
        return [c.kind for c in reader.columns]


def _seconds_text(micro):
    s = (micro + 500000) // 10**6
    return f"{s // 3600:02}:{s // 60 % 60:02}:{s % 60:02}"


def shown_like_smdcat(value, kind):
    """A value as smdcat's CSV shows it; numbers as floats, to compare. A
    number in a date or time column (SQLite's REAL) shows as the date or time
    it is, where it is one."""
    if value is None:
        return ""
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, datetime.time):
        return _seconds_text(((value.hour * 60 + value.minute) * 60 + value.second) * 10**6
                             + value.microsecond)
    if isinstance(value, float) and kind == "date" and value.is_integer() and \
            -693594 <= value <= 2958464:
        return (datetime.date(1899, 12, 31) + datetime.timedelta(days=value)).isoformat()
    if isinstance(value, float) and kind == "time" and 0 <= value < 1:
        return _seconds_text(math.floor(value * 86400e6 + 0.5))
    if isinstance(value, (int, float)):
        return float(value)
    return value


def same_as_smdcat(values, texts, kinds, sql=False):
    """True when each value shows as smdcat's text of it. sql: the values came
    through SQLite, which holds no NaN (it becomes NULL)."""
    if len(values) != len(texts):
        return False
    for value, text, kind in zip(values, texts, kinds):
        if sql and text == "nan" and value in (None, ""):
            continue
        shown = shown_like_smdcat(value, kind)
        if isinstance(shown, float):
            try:
                number = float(text)
            except ValueError:
                return False
            if not (number == shown or (math.isnan(number) and math.isnan(shown))):
                return False
        elif shown != text:
            return False
    return True


@pytest.fixture(scope="session")
def extension():
    path = os.environ.get("SMD_SQLITE_EXTENSION")
    if not path:
        pytest.skip("the SQLite extension is not built (-DSMD_SQLITE_EXTENSION=OFF)")
    return path


@pytest.fixture
def db(extension):
    conn = sqlite3.connect(":memory:")
    conn.enable_load_extension(True)
    conn.load_extension(extension)
    conn.enable_load_extension(False)
    yield conn
    conn.close()


def literal(text):
    return "'" + str(text).replace("'", "''") + "'"


def shell(extension, sql, cwd=None):
    """Runs sql in the sqlite3 shell with the extension loaded, CSV output."""
    return subprocess.run(
        [_env("SMD_SQLITE3_SHELL"), "-batch", "-bail", "-csv", "-cmd", f".load {extension}",
         ":memory:"],
        input=sql.encode("utf-8"), capture_output=True, cwd=cwd)


@pytest.fixture(scope="session")
def cluster():
    """A Dask cluster on this machine: 4 worker processes, TCP on loopback."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", protocol="tcp",
                                  dashboard_address=None) as local:
        yield local


@pytest.fixture
def client(cluster):
    import distributed
    with distributed.Client(cluster) as connected:
        # A worker a test killed is started again by its nanny, in its own time.
        connected.wait_for_workers(4, timeout=120)
        yield connected


class PgServer:
    """The private PostgreSQL server of scripts/pg_test_server, on loopback."""

    def __init__(self, facts):
        self.port = facts["port"]
        self.psql = os.path.join(facts["bin"], "psql")
        self.conninfo = f"host=127.0.0.1 port={self.port} user=postgres dbname=postgres"

    def query(self, sql):
        """The rows of a query, each a line of values joined by commas."""
        run = subprocess.run([self.psql, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-At", "-F", ",",
                              "-h", "127.0.0.1", "-p", self.port, "-U", "postgres", "-d",
                              "postgres", "-c", sql], capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"psql failed: {run.stderr} in: {sql}")
        return run.stdout.splitlines()


@pytest.fixture(scope="session")
def postgres():
    script = os.path.join(_env("SMD_SOURCE_DIR"), "scripts", "pg_test_server")
    run = subprocess.run([script, "start", str(os.getpid())], capture_output=True, text=True)
    if run.returncode == 3:
        if os.environ.get("CI") == "true":
            pytest.fail(f"CI must run this test, but: {run.stderr.strip()}")
        pytest.skip(run.stderr.strip())
    assert run.returncode == 0, run.stderr
    facts = dict(line.split("=", 1) for line in run.stdout.split())
    yield PgServer(facts)
    subprocess.run([script, "stop", facts["dir"]], capture_output=True)


@pytest.fixture
def pg(postgres):
    """The server with an empty schema public."""
    postgres.query("DROP SCHEMA public CASCADE; CREATE SCHEMA public")
    return postgres
