# SPDX-License-Identifier: MIT
"""The Python package smdfilter: values, types, nulls, warnings, errors,
positions, and the copies into SQLite and pandas."""

import datetime
import math
import os
import sqlite3
import struct
import threading
import warnings

import pytest

import smdfilter
from conftest import WHOLE, kinds_of, same_as_smdcat, smdcat_csv


@pytest.mark.parametrize("name", WHOLE)
def test_rows_are_smdcats(tables, name):
    header, expected, status, _ = smdcat_csv(tables[name])
    assert status == 0
    for integers in (False, True):
        with smdfilter.open(tables[name], integers=integers) as reader:
            assert [c.name for c in reader.columns] == header
            rows = list(reader)
            assert reader.warnings == []
            assert reader.info["records_present"] == len(expected)
        assert len(rows) == len(expected)
        kinds = [c.kind for c in reader.columns]
        for row, texts in zip(rows, expected):
            assert same_as_smdcat(row, texts, kinds), (row, texts)


def test_hostile_values_keep_their_types(tables):
    with smdfilter.open(tables["hostile"], integers=True) as reader:
        assert [c.kind for c in reader.columns] == [
            "number", "text", "text", "text", "text", "number", "number", "number", "date",
            "date", "time", "time", "none"]
        rows = list(reader)
    two53 = 2**53
    assert rows[0] == (1, None, "NULL", "", "a,b", 1.5, two53, float(two53 + 2),
                       datetime.date(1900, 1, 1), 0.5, datetime.time(12), 1.5, None)
    assert rows[1][:5] == (2, "", "\\N", '""', "line1\r\nline2")
    assert math.isnan(rows[1][5])
    assert rows[1][6:11] == (-two53, 1.0, datetime.date(1, 1, 1), datetime.date(2023, 3, 16),
                             datetime.time(23, 59, 59, 999999))
    assert rows[2][1:5] == ("ctl\x01\x1f\x7f", "tab\there", "J\u00fcrgen \u00a2", " tilde ")
    assert rows[2][5:10] == (math.inf, 0, 0.5, datetime.date(9999, 12, 31), 1e9)
    assert rows[3][5] == 0 and math.copysign(1, rows[3][5]) == -1 and rows[3][11] == -0.25
    assert rows[4][5] == -math.inf
    # int only where the whole column is whole; -0, fractions and 2^53 + 2 keep it float.
    for row in rows:
        assert all(type(v) is int for v in (row[0], row[6]) if v is not None)
        assert all(type(v) is float for v in (row[5], row[7]) if v is not None)
    with smdfilter.open(tables["hostile"]) as reader:
        assert type(next(reader)[0]) is float


def test_encoding_and_raw(tables):
    with smdfilter.open(tables["hostile"], encoding="cp850") as reader:
        assert list(reader)[2][3] == "J\u00fcrgen \u00f8"
    # auto guesses cp850 from the letters, which cp437 would read as another sign.
    with smdfilter.open(tables["hostile"], encoding="auto") as reader:
        assert list(reader)[2][3] == "J\u00fcrgen \u00f8"
    with smdfilter.open(tables["customers"], raw=True) as raw, \
            smdfilter.open(tables["customers"]) as plain:
        for r, p in zip(raw, plain):
            assert r[1:3] == p[1:3]
            assert r[0] == struct.pack("<d", p[0])
            assert r[3] is None or r[3] == struct.pack("<d", p[3])


def test_columns_and_info(tables):
    with smdfilter.open(tables["parts_fixed"]) as reader:
        assert reader.columns[2] == smdfilter.Column("qty", "number", 8, 8)
        assert reader.columns[2].display_width == 8
        info = reader.info
        assert info["records_present"] is None
        assert info["fixed_width"] is True and info["fields"] == 5
        assert info["records_declared"] == 4 and info["date_origin"] == 2415020
        assert info["format_name"] == "Smart DataBase"
        list(reader)
        assert reader.info["records_present"] == 4


def test_damaged_file_gives_its_rows_then_raises(tables):
    _, expected, status, message = smdcat_csv(tables["damaged"])
    assert status == 1
    rows = []
    with smdfilter.open(tables["damaged"]) as reader:
        with pytest.raises(smdfilter.DamagedError) as caught:
            for row in reader:
                rows.append(row)
        assert reader.warnings == caught.value.warnings
    kinds = kinds_of(tables["damaged"])
    assert [same_as_smdcat(r, t, kinds) for r, t in zip(rows, expected)] == [True] * len(expected)
    assert len(rows) == len(expected) == 5
    error = caught.value
    assert error.message == "the header declares 7 records, but the file holds 5, the last one cut short"
    assert error.message in message
    assert str(error) == f"{tables['damaged']}: {error.message}"
    assert error.path == str(tables["damaged"]) and error.code is None


def test_errors(tables, tmp_path):
    text = tmp_path / "notes.smd"
    text.write_text("not a table\n")
    long_text = tmp_path / "long.smd"
    long_text.write_text("A" * 4000)
    cases = [
        (lambda: smdfilter.open(tmp_path / "missing.smd"), smdfilter.CantOpenError, OSError,
         "No such file or directory"),
        (lambda: smdfilter.open(tmp_path), smdfilter.CantOpenError, OSError, "directory"),
        (lambda: smdfilter.open(text), smdfilter.NotATableError, smdfilter.Error, "shorter"),
        (lambda: smdfilter.open(long_text), smdfilter.NotATableError, smdfilter.Error,
         "not a Smart DataBase table file: the header gives 16705 fields"),
        (lambda: smdfilter.open(tables["customers"], encoding="no-such-code-page"),
         smdfilter.EncodingError, LookupError, "no-such-code-page"),
    ]
    # A NUL would end the name early in C, and another file would be opened.
    with pytest.raises(ValueError, match="null byte"):
        smdfilter.open(str(tables["customers"]) + "\0../other")
    for call, cls, also, words in cases:
        with pytest.raises(cls) as caught:
            call()
        assert isinstance(caught.value, also) and isinstance(caught.value, smdfilter.Error)
        assert words in str(caught.value) and str(caught.value).startswith(str(caught.value.path))

    with smdfilter.open(tables["customers"]) as a, smdfilter.open(tables["parts_fixed"]) as b:
        for position in (b.tell(), bytes(40)):
            with pytest.raises(smdfilter.UsageError):
                a.seek(position)
        with pytest.raises(smdfilter.UsageError):
            a.seek(b"short")
        assert next(a)[0] == 1.0  # a refused seek leaves the reader where it was
    with pytest.raises(ValueError, match="closed"):
        next(a)


def test_positions_go_back_in_any_reader(tables):
    with smdfilter.open(tables["many"]) as reader:
        positions, rows = [], []
        while True:
            positions.append(reader.tell())
            try:
                rows.append(next(reader))
            except StopIteration:
                break
        with pytest.raises(StopIteration):
            next(reader)
        for i in (999, 0, 64, 500, 1000):
            reader.seek(positions[i])
            assert next(reader, None) == (rows[i] if i < len(rows) else None)
    with smdfilter.open(tables["many"]) as other:
        other.seek(positions[700])
        assert list(other) == rows[700:]
    with smdfilter.open(tables["damaged"]) as reader:
        start = reader.tell()
        with pytest.raises(smdfilter.DamagedError):
            list(reader)
        reader.seek(start)
        assert reader.warnings == [] and next(reader)[0] == 1.0


def test_a_position_of_another_file_of_the_same_bytes_is_refused(tables, tmp_path):
    # A copy, and the file itself written again: the records may lie elsewhere
    # in a file of the same header and size, and a seek would land inside one.
    data = tables["many"].read_bytes()
    first, copy = tmp_path / "first.smd", tmp_path / "copy.smd"
    first.write_bytes(data)
    copy.write_bytes(data)
    with smdfilter.open(first) as reader:
        next(reader)
        position = reader.tell()
    with smdfilter.open(copy) as other, pytest.raises(smdfilter.UsageError, match="another file"):
        other.seek(position)
    os.utime(first, ns=(0, 0))
    with smdfilter.open(first) as again, pytest.raises(smdfilter.UsageError, match="another file"):
        again.seek(position)


def test_the_code_page_is_told_and_a_wrong_one_warned_of(tables):
    with smdfilter.open(tables["utf8"]) as reader:
        assert (reader.encoding, reader.encoding_detected) == ("cp437", False)
        with pytest.warns(smdfilter.CodePageWarning,
                          match="valid UTF-8 but was read as cp437; encoding='UTF-8' reads"):
            assert next(reader)[0] == "M├╝ller"  # cp437 reads the two bytes of ü as ├╝
            list(reader)
    with smdfilter.open(tables["utf8"], encoding="auto") as reader:
        assert (reader.encoding, reader.encoding_detected) == ("UTF-8", True)
        assert [r[0] for r in reader] == ["Müller", "Jürgen", "Straße"]
    # Named, cp437 is what was asked for; cp850 read as UTF-8 has bytes that do
    # not decode, said once per reading to the end.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(list(smdfilter.open(tables["utf8"], encoding="cp437"))) == 3
    with smdfilter.open(tables["cp850"], encoding="UTF-8") as reader:
        with pytest.warns(smdfilter.CodePageWarning) as caught:
            assert [r[0] for r in reader] == ["M\ufffdller", "J\ufffdrgen", "Stra\ufffde"]
            assert next(reader, None) is None
        assert len(caught) == 1 and issubclass(caught[0].category, UserWarning)
        assert str(caught[0].message) == (
            f"{tables['cp850']}: 3 bytes of text do not decode as UTF-8 (each read as U+FFFD): "
            "the file's code page is most likely another; encoding='auto' guesses it")


def test_threads_read_at_once(tables):
    expected = list(smdfilter.open(tables["many"]))
    results = [None] * 4

    def read(i):
        with smdfilter.open(tables["many"]) as reader:
            results[i] = list(reader)

    threads = [threading.Thread(target=read, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 4


def test_to_sqlite_types_as_the_extension(tables, db):
    for name in WHOLE:
        db.execute(f"CREATE VIRTUAL TABLE v_{name} USING smd(file='{tables[name]}')")
        with smdfilter.open(tables[name]) as reader:
            assert reader.to_sqlite(db) == name
        columns = [r[1:3] for r in db.execute(f"PRAGMA table_info({name})")]
        assert columns == [r[1:3] for r in db.execute(f"PRAGMA table_info(v_{name})")]
        quoted = ['"' + c[0].replace('"', '""') + '"' for c in columns]
        typed = ", ".join(f"{q}, typeof({q})" for q in quoted)
        assert db.execute(f"SELECT {typed} FROM {name}").fetchall() == \
            db.execute(f"SELECT {typed} FROM v_{name}").fetchall()
    with smdfilter.open(tables["customers"]) as reader:
        reader.to_sqlite(db, table="second")
    assert db.execute("SELECT count(*) FROM second").fetchone() == (7,)

    with smdfilter.open(tables["damaged"]) as reader, pytest.raises(smdfilter.DamagedError):
        reader.to_sqlite(db)
    assert db.execute("SELECT name FROM sqlite_master WHERE name = 'damaged'").fetchall() == []


def test_to_pandas_columns_are_typed(tables):
    pandas = pytest.importorskip("pandas")
    frame = smdfilter.open(tables["customers"]).to_pandas()
    assert [str(t) for t in frame.dtypes] == [
        "Int64", "string", "string", "Float64", "datetime64[ns]", "object", "string"]
    assert frame["balance"].isna().tolist() == [False, False, False, True, False, False, True]
    assert frame["joined"][0] == pandas.Timestamp("1998-03-14") and pandas.isna(frame["joined"][3])
    assert frame["call_at"][1] == datetime.time(14, 5, 30) and frame["call_at"][2] is None

    frame = smdfilter.open(tables["hostile"]).to_pandas()
    assert list(frame.columns)[:4] == ["id", "column_2", "Name", "name_2"]
    assert str(frame["amount"].dtype) == "Float64"
    assert math.isnan(frame["amount"][1]) and pandas.isna(frame["amount"][1])  # NaN, not <NA>
    assert frame["amount"].isna().tolist() == [False, False, False, False, False]
    assert str(frame["big"].dtype) == "Int64" and frame["big"][0] == 2**53
    assert frame["when"].dtype == object and frame["when"][1] == datetime.date(1, 1, 1)
    assert str(frame["bad_date"].dtype) == "Float64" and frame["bad_date"][2] == 1e9
    assert frame["at"][1] == datetime.time(23, 59, 59, 999999)
    assert str(frame["bad_time"].dtype) == "Float64"
    assert len(smdfilter.open(tables["empty"]).to_pandas()) == 0
    with pytest.raises(smdfilter.DamagedError):
        smdfilter.open(tables["damaged"]).to_pandas()


@pytest.mark.parametrize("name", WHOLE)
def test_to_postgres_loads_what_smdcat_loads(tables, pg, name):
    import os
    import subprocess
    if not smdfilter.has_postgres:
        pytest.skip("smdfilter is built without PostgreSQL")
    if name == "empty":
        pytest.skip("nothing to compare")
    # The reader's default code page; smdcat's imports guess one by default.
    run = subprocess.run([os.environ["SMDCAT_PATH"], "--postgres", pg.conninfo, "--encoding",
                          smdfilter.default_encoding, "--table", "by_smdcat", str(tables[name])],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    done = smdfilter.open(tables[name]).to_postgres(pg.conninfo, table="by_python")
    assert done == {"status": "loaded", "reason": "", "rows": len(smdcat_csv(tables[name])[1]),
                    "table": "by_python"}
    columns = ("SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute "
               "WHERE attrelid = '{}'::regclass AND attnum > 0 ORDER BY attnum")
    assert pg.query(columns.format("by_python")) == pg.query(columns.format("by_smdcat"))
    # Every value the same, NaN and -0 too (their text is exact for doubles).
    same = ("SELECT count(*) FROM (SELECT row_to_json(a)::text FROM {} a EXCEPT ALL "
            "SELECT row_to_json(b)::text FROM {} b) d")
    assert pg.query(same.format("by_python", "by_smdcat")) == ["0"]
    assert pg.query(same.format("by_smdcat", "by_python")) == ["0"]
    with pytest.raises(smdfilter.Error, match="already exists"):
        smdfilter.open(tables[name]).to_postgres(pg.conninfo, table="by_python")
    with pytest.raises(smdfilter.DamagedError):
        smdfilter.open(tables["damaged"]).to_postgres(pg.conninfo, table="damaged")
    assert pg.query("SELECT to_regclass('damaged') IS NULL") == ["t"]


def test_names_style_the_tables_and_columns_as_smdcat_does(tables, pg, tmp_path):
    import os
    import sqlite3
    import subprocess
    columns = ("SELECT attname FROM pg_attribute WHERE attrelid = '{}'::regclass AND attnum > 0 "
               "ORDER BY attnum")
    file = tmp_path / "Hostile Names.SMD"
    file.write_bytes(tables["hostile"].read_bytes())
    for style in smdfilter.name_styles:
        db = tmp_path / f"{style}.db"
        run = subprocess.run([os.environ["SMDCAT_PATH"], "--sqlite", str(db), "--names", style,
                              str(file)], capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        conn = sqlite3.connect(":memory:")
        made = smdfilter.open(file).to_sqlite(conn, names=style)
        with sqlite3.connect(db) as theirs:
            assert theirs.execute("SELECT name FROM sqlite_master").fetchall() == [(made,)]
            assert (theirs.execute(f"SELECT name FROM pragma_table_info('{made}')").fetchall() ==
                    conn.execute(f"SELECT name FROM pragma_table_info('{made}')").fetchall())
        if not smdfilter.has_postgres:
            continue
        pg.query("DROP SCHEMA public CASCADE; CREATE SCHEMA public")
        run = subprocess.run([os.environ["SMDCAT_PATH"], "--postgres", pg.conninfo, "--names",
                              style, "--table", "by_smdcat", str(file)],
                             capture_output=True, text=True)
        assert run.returncode == 0, run.stderr
        done = smdfilter.open(file).to_postgres(pg.conninfo, table="by_python", names=style)
        assert done["status"] == "loaded"
        assert pg.query(columns.format("by_python")) == pg.query(columns.format("by_smdcat"))
    with pytest.raises(ValueError, match="names is"):
        smdfilter.open(file).to_sqlite(sqlite3.connect(":memory:"), names="upper")
    if not smdfilter.has_postgres:
        return
    # A table that the file's capitals named before is not passed by with
    # a second one in lower case.
    legacy = tmp_path / "LEGACY.SMD"
    legacy.write_bytes(tables["customers"].read_bytes())
    assert smdfilter.open(legacy).to_postgres(pg.conninfo, names="asis")["table"] == "LEGACY"
    with pytest.raises(smdfilter.Error, match="no table \"legacy\" to append to.*names='asis'"):
        smdfilter.open(legacy).to_postgres(pg.conninfo, append=True)
    done = smdfilter.open(legacy).to_postgres(pg.conninfo, append=True, names="asis")
    assert done["status"] == "loaded"
    assert pg.query("SELECT count(*) FROM pg_tables WHERE tablename = 'legacy'") == ["0"]


def test_to_postgres_and_smdcat_keep_one_ledger(tables, pg, tmp_path):
    import os
    import shutil
    import subprocess
    if not smdfilter.has_postgres:
        pytest.skip("smdfilter is built without PostgreSQL")
    odd = tmp_path / os.fsdecode(b"caf\xe9 \"x\"\n.smd")
    shutil.copy(tables["many"], odd)
    run = subprocess.run([os.environ["SMDCAT_PATH"], "--postgres", pg.conninfo, "--table", "t",
                          "--append", "--source-column", "src", str(odd)], capture_output=True)
    assert run.returncode == 0, run.stderr
    again = smdfilter.open(odd).to_postgres(pg.conninfo, table="t", append=True,
                                            source_column="src")
    assert again == {"status": "skipped", "reason": "already loaded", "rows": 0, "table": "t"}
    other = tmp_path / "other.smd"
    shutil.copy(tables["many"], other)
    assert smdfilter.open(other).to_postgres(pg.conninfo, table="t", append=True,
                                             source_column="src")["status"] == "loaded"
    run = subprocess.run([os.environ["SMDCAT_PATH"], "--postgres", pg.conninfo, "--table", "t",
                          "--append", "--skip-existing", "--manifest", str(tmp_path / "m.json"),
                          "--source-column", "src", str(odd), str(other)], capture_output=True)
    assert run.returncode == 0, run.stderr
    assert pg.query("SELECT count(*), count(DISTINCT src) FROM t") == ["2000,2"]
    with pytest.raises(ValueError, match="source_column"):
        smdfilter.open(other).to_postgres(pg.conninfo, table="t", append=True,
                                          reload_changed=True)


def _sqlite_table(database, table):
    """A table of an SQLite file: its columns' names and declared types, and
    its rows, each value with its storage class (bytes of NaN and -0 exact)."""
    import sqlite3
    import struct
    conn = sqlite3.connect(database)
    try:
        columns = conn.execute(f"SELECT name, type FROM pragma_table_info('{table}')").fetchall()
        rows = [tuple((type(v).__name__, struct.pack("<d", v) if isinstance(v, float) else v)
                      for v in row)
                for row in conn.execute(f'SELECT * FROM "{table}" ORDER BY rowid')]
    finally:
        conn.close()
    return columns, rows


@pytest.mark.parametrize("name", WHOLE)
def test_to_sqlite_file_stores_what_smdcat_stores(tables, tmp_path, name):
    import os
    import subprocess
    if name == "empty":
        pytest.skip("nothing to compare")
    by_smdcat, by_python = tmp_path / "smdcat.db", tmp_path / "python.db"
    run = subprocess.run([os.environ["SMDCAT_PATH"], "--sqlite", str(by_smdcat), "--encoding",
                          smdfilter.default_encoding, "--table", "t", str(tables[name])],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    done = smdfilter.open(tables[name]).to_sqlite_file(by_python, table="t")
    assert done == {"status": "loaded", "reason": "", "rows": len(smdcat_csv(tables[name])[1]),
                    "table": "t"}
    assert _sqlite_table(by_python, "t") == _sqlite_table(by_smdcat, "t")
    with pytest.raises(smdfilter.Error, match="already exists"):
        smdfilter.open(tables[name]).to_sqlite_file(by_python, table="t")
    with pytest.raises(smdfilter.DamagedError):
        smdfilter.open(tables["damaged"]).to_sqlite_file(by_python, table="damaged")
    import sqlite3
    conn = sqlite3.connect(by_python)
    assert conn.execute("SELECT name FROM sqlite_master").fetchall() == [("t",)]
    conn.close()


def test_to_sqlite_file_and_smdcat_keep_one_ledger(tables, tmp_path):
    import os
    import shutil
    import subprocess
    database = tmp_path / "loads.db"
    odd = tmp_path / os.fsdecode(b"caf\xe9 \"x\"\n.smd")
    shutil.copy(tables["many"], odd)
    run = subprocess.run([os.environ["SMDCAT_PATH"], "--sqlite", str(database), "--table", "t",
                          "--append", "--source-column", "src", str(odd)], capture_output=True)
    assert run.returncode == 0, run.stderr
    again = smdfilter.open(odd).to_sqlite_file(database, table="t", append=True,
                                               source_column="src")
    assert again == {"status": "skipped", "reason": "already loaded", "rows": 0, "table": "t"}
    # SQLite takes T as the table t, and so does the ledger.
    assert smdfilter.open(odd).to_sqlite_file(database, table="T", append=True,
                                              source_column="src")["status"] == "skipped"
    other = tmp_path / "other.smd"
    shutil.copy(tables["many"], other)
    assert smdfilter.open(other).to_sqlite_file(database, table="t", append=True,
                                                source_column="src")["status"] == "loaded"
    run = subprocess.run([os.environ["SMDCAT_PATH"], "--sqlite", str(database), "--table", "t",
                          "--append", "--skip-existing", "--source-column", "src", str(odd),
                          str(other)], capture_output=True)
    assert run.returncode == 0, run.stderr
    import sqlite3
    conn = sqlite3.connect(database)
    assert conn.execute("SELECT count(*), count(DISTINCT src) FROM t").fetchone() == (2000, 2)
    assert conn.execute("SELECT count(*) FROM smdcat_loads").fetchone() == (2,)
    conn.close()
    for bad in (":memory:", "file:x.db"):
        with pytest.raises(smdfilter.Error, match="other than a file"):
            smdfilter.open(other).to_sqlite_file(bad, table="t")
    with pytest.raises(smdfilter.Error, match="cannot use as SQLite database"):
        smdfilter.open(other).to_sqlite_file(other, table="t")


def _frame_value_by_value(pandas, reader):
    """The frame that to_pandas promises, made from the rows' stored values one
    value at a time, as to_pandas made it before it filled arrays natively."""
    names = reader._sql_names()
    reader._use_values("stored")
    rows = list(reader)
    columns = list(zip(*rows)) if rows else [()] * len(names)
    origin = reader.info["date_origin"]
    epoch = datetime.date(1970, 1, 1).toordinal()
    data = {}
    for name, column, values in zip(names, reader.columns, columns):
        present = [v for v in values if v is not None]
        mask = [v is None for v in values]
        def floats():
            return pandas.arrays.FloatingArray(
                pandas.Series([0.0 if v is None else v for v in values], dtype="float64")
                .to_numpy(), pandas.Series(mask, dtype=bool).to_numpy())
        if column.kind == "text":
            data[name] = pandas.array(values, dtype="string")
        elif column.kind == "none" or any(isinstance(v, bytes) for v in values):
            data[name] = pandas.array(values, dtype=object)
        elif column.kind == "number":
            whole = present and all(
                math.isfinite(v) and v.is_integer() and abs(v) <= 2**53
                and not (v == 0 and math.copysign(1, v) < 0) for v in present)
            data[name] = pandas.array([None if v is None else int(v) for v in values],
                                      dtype="Int64") if whole else floats()
        elif column.kind == "date":
            days = [None if v is None else v + origin - 2440588 for v in values]
            if not all(math.isfinite(d) and d.is_integer() and -719162 <= d <= 2932896
                       for d in days if d is not None):
                data[name] = floats()
            elif all(-106751 <= d <= 106750 for d in days if d is not None):
                data[name] = pandas.array(
                    [pandas.NaT if d is None else pandas.Timestamp(int(d), unit="D")
                     for d in days], dtype="datetime64[ns]")
            else:
                data[name] = pandas.array(
                    [None if d is None else datetime.date.fromordinal(epoch + int(d))
                     for d in days], dtype=object)
        else:
            micro = [None if v is None else math.floor(v * 86400e6 + 0.5) for v in values]
            if not all(0 <= v < 1 and m < 86400 * 10**6 for v, m in zip(values, micro)
                       if v is not None):
                data[name] = floats()
            else:
                data[name] = pandas.array(
                    [None if m is None else
                     (datetime.datetime.min + datetime.timedelta(microseconds=m)).time()
                     for m in micro], dtype=object)
    return pandas.DataFrame(data, columns=names)


@pytest.mark.parametrize("name", WHOLE + ["long"])
def test_to_pandas_is_the_frame_of_the_values(tables, name):
    pandas = pytest.importorskip("pandas")
    for raw, skip in ((False, 0), (True, 0), (False, 1), (False, 4999)):
        with smdfilter.open(tables[name], raw=raw) as reader, \
                smdfilter.open(tables[name], raw=raw) as again:
            for _ in range(skip):
                next(reader, None)
                next(again, None)
            frame = reader.to_pandas()
            expected = _frame_value_by_value(pandas, again)
        pandas.testing.assert_frame_equal(frame, expected, check_exact=True)
        for column in frame:  # -0 and NaN as stored, which assert_frame_equal lets pass
            if str(frame[column].dtype) == "Float64":
                got = frame[column].to_numpy(dtype="float64", na_value=0.0)
                want = expected[column].to_numpy(dtype="float64", na_value=0.0)
                assert got.tobytes() == want.tobytes(), column
