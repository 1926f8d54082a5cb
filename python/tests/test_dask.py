# SPDX-License-Identifier: MIT
"""smdfilter.dask on a real cluster of 4 worker processes: the partitions
hold smdcat's values, aggregations across many files, files whose columns
differ, damaged files."""

import datetime
import os
import shutil
import signal
import subprocess
import threading
import time
import warnings

import pytest

import smdfilter
from conftest import WHOLE, kinds_of, same_as_smdcat, smdcat_csv

dd = pytest.importorskip("dask.dataframe")
sd = pytest.importorskip("smdfilter.dask")
pandas = pytest.importorskip("pandas")


def plain(value):
    """A frame's cell as the reader gives it: None for empty, dates as dates."""
    if value is None or value is pandas.NA or value is pandas.NaT:
        return None
    if isinstance(value, pandas.Timestamp):
        return value.date()
    if hasattr(value, "item"):
        return value.item()
    return value


@pytest.mark.parametrize("name", WHOLE)
def test_partitions_hold_smdcats_values(tables, client, name):
    _, expected, status, _ = smdcat_csv(tables[name], "--encoding", "auto")
    assert status == 0
    # hostile holds dates of years 1 and 9999, which datetime64[ns] cannot.
    dates = "object" if name == "hostile" else "datetime64"
    frame = sd.read_smd(str(tables[name]), dates=dates)
    with smdfilter.open(tables[name]) as reader:
        assert list(frame.columns) == reader._sql_names()
    computed = frame.compute()
    assert list(computed.dtypes) == list(frame.dtypes)
    kinds = kinds_of(tables[name])
    rows = [[plain(v) for v in row] for row in computed.itertuples(index=False)]
    assert len(rows) == len(expected)
    for row, texts in zip(rows, expected):
        assert same_as_smdcat(row, texts, kinds), (row, texts)


def test_dtypes_come_from_the_headers(tables, client):
    frame = sd.read_smd([tables["customers"], tables["customers"]], include_path_column=True)
    assert [str(t) for t in frame.dtypes] == [
        "Float64", "string", "string", "Float64", "datetime64[ns]", "object", "string", "string"]
    assert frame.npartitions == 2
    computed = frame.compute()
    assert computed["path"].unique().tolist() == [str(tables["customers"])]
    assert computed["joined"].iloc[0] == pandas.Timestamp("1998-03-14")
    assert computed["call_at"].iloc[1] == datetime.time(14, 5, 30)
    # The hostile table's dates outside datetime64[ns] fail its task, clearly.
    with pytest.raises(smdfilter.Error, match=r"hostile\.smd: column 'when' .*dates='object'"):
        sd.read_smd(tables["hostile"]).compute()
    with pytest.raises(ValueError, match="has a column 'id' already|have a column 'id'"):
        sd.read_smd(tables["many"], include_path_column="id")


def test_aggregations_across_200_files(tables, client, tmp_path):
    for i in range(200):
        shutil.copy(tables["many"], tmp_path / f"part{i:03}.smd")
    one = smdfilter.open(tables["many"]).to_pandas()
    by_glob = sd.read_smd(str(tmp_path / "part*.smd"), include_path_column=True)
    by_dir = sd.read_smd(tmp_path)
    assert by_glob.npartitions == by_dir.npartitions == 200
    assert by_glob["id"].sum().compute() == 200 * one["id"].sum()
    assert len(by_dir) == 200 * len(one)
    counts = by_glob.groupby("path")["id"].count().compute()
    assert len(counts) == 200 and (counts == len(one)).all()
    per_label = by_dir.groupby("label")["id"].mean().compute().sort_index()
    expected = one.groupby("label")["id"].mean().sort_index()
    assert per_label.tolist() == pytest.approx(expected.tolist())


def test_files_whose_columns_differ(tables, client):
    files = [tables["many"], tables["customers"], tables["many"]]
    with pytest.raises(smdfilter.Error, match=r"customers\.smd: its columns differ from those "
                                              r"of .*many\.smd: id \(number\), name"):
        sd.read_smd(files)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frame = sd.read_smd(files, on_mismatch="skip")
    [warning] = [w.message for w in caught if isinstance(w.message, sd.MismatchWarning)]
    assert warning.paths == [str(tables["customers"])] and "customers.smd" in str(warning)
    assert frame.npartitions == 2 and len(frame) == 2000


def test_damaged_files(tables, client):
    layout_only = sd.read_smd([tables["damaged"], tables["damaged"]])  # no row read yet
    assert list(layout_only.columns) == ["id", "label", "day"]
    with pytest.raises(smdfilter.DamagedError) as raised:
        sd.read_smd([tables["damaged"]]).compute()
    assert raised.value.path == str(tables["damaged"])  # its parts survive the trip
    assert "declares 7 records" in raised.value.message and raised.value.warnings
    kept = sd.read_smd([tables["damaged"]], on_damage="keep").compute()
    assert kept["id"].tolist() == [1, 2, 3, 4, 5]
    missing = tables["many"].parent / "no such file.smd"
    with pytest.raises(smdfilter.CantOpenError):
        sd.read_smd([tables["many"], missing])
    with pytest.raises(smdfilter.CantOpenError, match="no file matches"):
        sd.read_smd(str(tables["many"].parent / "nothing*.smd"))


def test_load_puts_each_file_in_once_though_a_worker_dies(tables, client, pg, tmp_path):
    if not smdfilter.has_postgres:
        pytest.skip("smdfilter is built without PostgreSQL")
    files = []
    for i in range(120):
        files.append(str(tmp_path / f"part{i:03}.smd"))
        shutil.copy(tables["many"], files[-1])
    pids = list(client.run(os.getpid).values())
    assert len(pids) == 4
    done = {}

    def run():
        done["frame"] = sd.load(files, pg.conninfo, table="shared", source_column="src")

    loading = threading.Thread(target=run)
    loading.start()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and loading.is_alive():
        try:
            if int(pg.query("SELECT count(*) FROM smdcat_loads")[0]) >= 10:
                break
        except RuntimeError:
            pass  # the ledger is not made yet
        time.sleep(0.005)
    os.kill(pids[0], signal.SIGKILL)
    loading.join(120)
    assert not loading.is_alive()
    frame = done["frame"]
    assert frame["file"].tolist() == files
    assert set(frame["status"]) <= {"converted", "skipped"}, frame[frame["status"] != "converted"]
    assert frame.loc[frame["status"] == "skipped", "reason"].str.startswith("already loaded").all()
    per_file = pg.query("SELECT src, count(*), sum(id) FROM shared GROUP BY src ORDER BY src")
    assert per_file == [f"{f},1000,500500" for f in files]
    assert pg.query("SELECT count(*) FROM smdcat_loads") == ["120"]


def test_load_outcomes(tables, client, pg, tmp_path):
    if not smdfilter.has_postgres:
        pytest.skip("smdfilter is built without PostgreSQL")
    first = sd.load([tables["many"]], pg.conninfo, table="t", source_column="src")
    assert list(first.columns) == ["file", "status", "reason", "records_written", "destination",
                                   "warnings", "encoding", "bytes", "seconds"]
    assert first["status"].tolist() == ["converted"] and first["records_written"][0] == 1000
    files = [tables["many"], tables["damaged"], tables["customers"], tables["many"]]
    frame = sd.load(files, pg.conninfo, table="t", source_column="src")
    assert frame["status"].tolist() == ["skipped", "damaged", "failed", "skipped"]
    assert frame["reason"][0] == "already loaded"
    assert "declares 7 records" in frame["reason"][1] and frame["warnings"][1]
    assert "column 2 of table \"t\"" in frame["reason"][2]
    assert frame["records_written"].sum() == 0
    assert pg.query("SELECT count(*) FROM t") == ["1000"]
    # A changed file: refused, then loaded in place of its old rows.
    changed = tmp_path / "many.smd"
    data = open(tables["many"], "rb").read()
    changed.write_bytes(data.replace(b"row~7", b"ROW~7", 1))
    assert sd.load([changed], pg.conninfo, table="t", source_column="src")["status"][0] == "converted"
    os.utime(changed, ns=(0, 10**18))
    changed.write_bytes(data)
    os.utime(changed, ns=(0, 2 * 10**18))
    refused = sd.load([changed], pg.conninfo, table="t", source_column="src")
    assert refused["status"][0] == "refused" and "changed since" in refused["reason"][0]
    reloaded = sd.load([changed], pg.conninfo, table="t", source_column="src",
                       reload_changed=True)
    assert reloaded["status"][0] == "converted"
    assert pg.query(f"SELECT count(*) FROM t WHERE src = '{changed}' AND label = 'row 7'") == ["1"]
    each = sd.load([tables["many"], tables["customers"]], pg.conninfo)
    assert each["destination"].tolist() == ["many", "customers"]
    assert each["status"].tolist() == ["converted", "converted"]
    assert pg.query("SELECT count(*) FROM customers") == ["7"]
    with pytest.raises(ValueError, match="name an SQLite database file"):
        sd.load([tables["many"]], "sqlite:")


def sqlite_rows(database, sql, *parameters):
    import sqlite3
    conn = sqlite3.connect(database)
    try:
        return conn.execute(sql, parameters).fetchall()
    finally:
        conn.close()


def test_load_into_one_sqlite_file_puts_each_file_in_once(tables, client, tmp_path):
    files = []
    for i in range(60):
        files.append(str(tmp_path / f"part{i:02}.smd"))
        shutil.copy(tables["many"], files[-1])
    files.append(str(tmp_path / "hostile.smd"))
    shutil.copy(tables["hostile"], files[-1])
    pids = list(client.run(os.getpid).values())
    assert len(pids) == 4
    database = tmp_path / "loads.db"
    done = {}

    def run():
        done["frame"] = sd.load(files[:-1], f"sqlite:{database}", table="shared",
                                source_column="src")

    loading = threading.Thread(target=run)
    loading.start()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and loading.is_alive():
        try:
            if sqlite_rows(database, "SELECT count(*) FROM smdcat_loads")[0][0] >= 5:
                break
        except Exception:
            pass  # the ledger is not made yet, or the database is locked
        time.sleep(0.005)
    os.kill(pids[0], signal.SIGKILL)
    loading.join(120)
    assert not loading.is_alive()
    frame = done["frame"]
    assert frame["file"].tolist() == files[:-1]
    assert set(frame["status"]) <= {"converted", "skipped"}, frame[frame["status"] != "converted"]
    per_file = sqlite_rows(database, "SELECT src, count(*), sum(id) FROM shared GROUP BY src "
                                     "ORDER BY src")
    assert per_file == [(f, 1000, 500500) for f in files[:-1]]
    assert sqlite_rows(database, "SELECT count(*) FROM smdcat_loads") == [(60,)]
    again = sd.load(files[:-1], f"sqlite:{database}", table="shared", source_column="src")
    assert again["status"].tolist() == ["skipped"] * 60
    assert set(again["reason"]) == {"already loaded"}
    assert sqlite_rows(database, "SELECT count(*) FROM shared") == [(60000,)]
    # Every value and its type as smdcat --sqlite stores them.
    by_smdcat = tmp_path / "smdcat.db"
    chosen = [files[0], files[-1]]
    outcomes = sd.load(chosen, f"sqlite:{tmp_path / 'python.db'}", encoding="auto")
    assert outcomes["status"].tolist() == ["converted"] * 2
    for path, table in zip(chosen, outcomes["destination"]):
        run = subprocess.run([os.environ["SMDCAT_PATH"], "--sqlite", str(by_smdcat), "--table",
                              table, path], capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        name = table.replace('"', '""')
        columns = [c for (c,) in sqlite_rows(by_smdcat,
                                             "SELECT name FROM pragma_table_info(?)", table)]
        typed = ", ".join('typeof("{0}"), quote("{0}")'.format(c.replace('"', '""'))
                          for c in columns)
        query = f'SELECT {typed} FROM "{name}" ORDER BY rowid'
        assert sqlite_rows(tmp_path / "python.db", query) == sqlite_rows(by_smdcat, query)
        schema = "SELECT name, type FROM pragma_table_info(?)"
        assert (sqlite_rows(tmp_path / "python.db", schema, table) ==
                sqlite_rows(by_smdcat, schema, table))
