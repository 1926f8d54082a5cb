# SPDX-License-Identifier: MIT
"""The SQLite extension libsmdsqlite.so, from Python's sqlite3 and from the
sqlite3 shell: results equal to smdcat's, types, LIMIT, lookups by rowid, the
damaged file's error, read-only tables, bad arguments."""

import csv
import io
import shutil
import sqlite3

import pytest

from conftest import WHOLE, kinds_of, literal, same_as_smdcat, shell, smdcat_csv


def create(db, table, path, *options):
    arguments = ", ".join([f"file={literal(path)}", *options])
    db.execute(f"CREATE VIRTUAL TABLE {table} USING smd({arguments})")


@pytest.mark.parametrize("name", WHOLE)
def test_select_is_smdcats_from_python(db, tables, name):
    header, expected, _, _ = smdcat_csv(tables[name])
    create(db, "t", tables[name])
    cursor = db.execute("SELECT * FROM t")
    if name != "hostile":  # whose names SQL gets are checked below
        assert [d[0] for d in cursor.description] == header
    rows = cursor.fetchall()
    assert len(rows) == len(expected)
    for row, texts in zip(rows, expected):
        assert same_as_smdcat(row, texts, kinds_of(tables[name]), sql=True), (row, texts)
    assert db.execute("SELECT rowid FROM t").fetchall() == [(i + 1,) for i in range(len(rows))]


@pytest.mark.parametrize("name", WHOLE)
def test_select_is_smdcats_from_the_shell(extension, tables, name):
    header, expected, _, _ = smdcat_csv(tables[name])
    kinds = kinds_of(tables[name])
    sql = f"CREATE VIRTUAL TABLE t USING smd(file={literal(tables[name])});\nSELECT * FROM t;\n"
    run = shell(extension, sql)
    assert run.returncode == 0, run.stderr
    rows = list(csv.reader(io.StringIO(run.stdout.decode("utf-8"), newline="")))
    assert len(rows) == len(expected)
    for row, texts in zip(rows, expected):
        values = []
        for text, smdcat_text in zip(row, texts):
            # The shell prints REAL to 15 digits (1.0e-06): a number shown so
            # counts as smdcat's when both round to the same 15 digits.
            try:
                shown = float(text)
            except ValueError:
                values.append(text)
                continue
            try:
                exact = float(smdcat_text)
            except ValueError:  # a date or time that SQLite holds as its number
                exact = shown
            values.append(exact if f"{shown:.15g}" == f"{exact:.15g}" else shown)
        assert same_as_smdcat(values, texts, kinds, sql=True), (row, texts)


def test_declared_types_and_columns(db, tables):
    create(db, "h", tables["hostile"])
    declared = [(r[1], r[2]) for r in db.execute("PRAGMA table_info(h)")]
    assert declared == [
        ("id", "INTEGER"), ("column_2", "TEXT"), ("Name", "TEXT"), ("name_2", "TEXT"),
        ('say "hi"', "TEXT"), ("amount", "REAL"), ("big", "INTEGER"), ("bigger", "REAL"),
        ("when", "DATE"), ("bad_date", "REAL"), ("at", "REAL"), ("bad_time", "REAL"), ("odd", "")]
    listed = db.execute(
        f"SELECT name, sql_name, kind, sql_type, width FROM smd_columns({literal(tables['hostile'])})"
    ).fetchall()
    assert [(r[1], r[3]) for r in listed] == declared
    assert listed[1] == ("", "column_2", "text", "TEXT", 40) and listed[12][2] == "none"
    row = db.execute('SELECT id, amount, big, "when", bad_date, at, typeof(at) FROM h WHERE rowid = 2')
    # 23:59:59.99999 is no whole second: the column keeps its numbers.
    assert row.fetchone() == (2, None, -2**53, "0001-01-01", 45000.0, 0.99999999999, "real")
    assert db.execute("SELECT amount FROM h WHERE rowid = 4").fetchone() == (0.0,)

    create(db, "r", tables["customers"], "raw=1", "encoding='cp850'")
    assert db.execute("SELECT typeof(id), length(id), typeof(name) FROM r").fetchone() == \
        ("blob", 8, "text")
    create(db, "e", tables["hostile"], "encoding = 'cp850'")
    assert db.execute("SELECT name_2 FROM e WHERE rowid = 3").fetchone() == ("J\u00fcrgen \u00f8",)
    create(db, "a", tables["hostile"], "encoding='auto'")
    assert db.execute("SELECT name_2 FROM a WHERE rowid = 3").fetchone() == ("J\u00fcrgen \u00f8",)


def test_rowid_lookups(db, tables):
    create(db, "m", tables["many"])
    ids = lambda sql: [r[0] for r in db.execute(f"SELECT id FROM m WHERE {sql}")]  # noqa: E731
    cases = [
        ("rowid = 1", [1]), ("rowid = 64", [64]), ("rowid = 65", [65]), ("rowid = 1000", [1000]),
        ("rowid = 1001", []), ("rowid = 0", []), ("rowid = -5", []), ("rowid = 2.0", [2]),
        ("rowid = 2.5", []), ("rowid = '3'", [3]), ("rowid = NULL", []),
        ("rowid > 997", [998, 999, 1000]), ("rowid >= 998.5", [999, 1000]),
        ("rowid > 1000", []), ("rowid BETWEEN 63 AND 66", [63, 64, 65, 66]),
        ("rowid < 3", [1, 2]), ("rowid <= 2.5", [1, 2]), ("rowid > 5 AND rowid < 5", []),
        ("rowid IN (700, 3, 129)", [3, 129, 700]), ("rowid > 'x'", []),
        ("rowid = 10 AND id = 11", []),
    ]
    for where, expected in cases:
        assert ids(where) == expected, where
    for n in (900, 5, 640, 64, 1, 999, 63):  # back and forth across saved positions
        assert ids(f"rowid = {n}") == [n]
        assert ids(f"rowid > {n} LIMIT 2") == [n + 1, n + 2][: 1000 - n]
    joined = db.execute("SELECT a.id, b.id FROM m a JOIN m b ON b.rowid = a.id * 3 WHERE a.rowid < 4")
    assert joined.fetchall() == [(1, 3), (2, 6), (3, 9)]
    plan = " ".join(r[3] for r in db.execute("EXPLAIN QUERY PLAN SELECT * FROM m WHERE rowid = 7"))
    assert "VIRTUAL TABLE INDEX 1:" in plan


def test_damaged_file_fails_after_its_rows(db, extension, tables):
    path = tables["damaged"]
    _, expected, _, message = smdcat_csv(path)
    create(db, "d", path)
    cursor = db.execute("SELECT id FROM d")
    got = []
    with pytest.raises(sqlite3.OperationalError) as caught:
        for row in cursor:
            got.append(row[0])
    # Python's sqlite3 reads one row ahead and drops that row when the step
    # after it fails; the shell below shows all five.
    assert got == [1, 2, 3, 4] and len(expected) == 5
    assert str(caught.value) == f"smd: {path}: the header declares 7 records, but the file holds 5, the last one cut short"
    with pytest.raises(sqlite3.OperationalError, match="the header declares 7"):
        db.execute("CREATE TABLE copy AS SELECT * FROM d")
    assert db.execute("SELECT count(*) FROM sqlite_master WHERE name = 'copy'").fetchone() == (0,)
    # What stops before the end has no error.
    assert db.execute("SELECT id FROM d LIMIT 2").fetchall() == [(1,), (2,)]
    assert db.execute("SELECT id FROM d WHERE rowid = 5").fetchall() == [(5,)]
    for where in ("rowid = 6", "rowid > 5"):
        with pytest.raises(sqlite3.OperationalError, match="the header declares 7"):
            db.execute(f"SELECT id FROM d WHERE {where}").fetchall()

    run = shell(extension, f"CREATE VIRTUAL TABLE d USING smd(file={literal(path)});\n"
                           "CREATE TABLE copy AS SELECT * FROM d;\nSELECT count(*) FROM copy;\n")
    assert run.returncode == 1 and run.stdout == b""
    assert f"smd: {path}: the header declares 7 records" in run.stderr.decode()
    run = shell(extension, f"CREATE VIRTUAL TABLE d USING smd(file={literal(path)});\nSELECT id FROM d;\n")
    assert run.returncode == 1 and run.stdout.split() == [b"1", b"2", b"3", b"4", b"5"]
    run = shell(extension, f"CREATE VIRTUAL TABLE d USING smd(file={literal(path)});\n"
                           "SELECT id FROM d LIMIT 2;\nSELECT id FROM d WHERE rowid = 4;\n"
                           "SELECT id FROM d WHERE rowid > 3 LIMIT 1;\n")
    assert run.returncode == 0 and run.stdout.split() == [b"1", b"2", b"4", b"4"], run.stderr


def test_tables_are_read_only(db, extension, tables):
    create(db, "c", tables["customers"])
    for sql in ("INSERT INTO c(id) VALUES (8)", "UPDATE c SET name = 'x'", "DELETE FROM c",
                "DELETE FROM c WHERE rowid = 1"):
        with pytest.raises(sqlite3.OperationalError) as caught:
            db.execute(sql)
        assert str(caught.value).startswith('smd: "c" is read-only: it reads '), sql
    assert db.execute("SELECT count(*) FROM c").fetchone() == (7,)
    run = shell(extension, f"CREATE VIRTUAL TABLE c USING smd(file={literal(tables['customers'])});\n"
                           "DELETE FROM c;\n")
    assert run.returncode == 1 and b'smd: "c" is read-only' in run.stderr


def test_bad_arguments_fail_the_create(db, tables, tmp_path):
    notes = tmp_path / "notes.smd"
    notes.write_text("not a table\n")
    good = literal(tables["customers"])
    cases = [
        (f"file={literal(tmp_path / 'missing.smd')}", "No such file or directory"),
        (f"file={literal(notes)}", "shorter than"),
        (f"file={good}, encoding='no-such-code-page'", "no-such-code-page"),
        (f"file={good}, raw=2", "raw must be 0 or 1"),
        (f"file={good}, colour='red'", "unknown argument 'colour'"),
        (f"file={good}, file={good}", "given twice"),
        (f"{good}", "is not NAME=VALUE"),
        ("encoding='cp850'", "no file"),
        ("file='-'", "standard input"),
        ("", "no file"),
    ]
    for arguments, words in cases:
        with pytest.raises(sqlite3.OperationalError) as caught:
            db.execute(f"CREATE VIRTUAL TABLE t USING smd({arguments})")
        assert str(caught.value).startswith("smd: ") and words in str(caught.value), arguments
    assert db.execute("SELECT count(*) FROM sqlite_master").fetchone() == (0,)
    with pytest.raises(sqlite3.OperationalError, match="name the file"):
        db.execute("SELECT * FROM smd_columns")
    with pytest.raises(sqlite3.OperationalError, match="No such file"):
        db.execute("SELECT * FROM smd_columns('missing.smd')")
    with pytest.raises(sqlite3.OperationalError, match="NUL byte"):
        db.execute("SELECT * FROM smd_columns(?)", (str(tables["customers"]) + "\0junk",))


def test_relative_names_and_a_vanished_file(extension, tables, tmp_path):
    shutil.copy(tables["customers"], tmp_path / "c.smd")
    run = shell(extension, "CREATE VIRTUAL TABLE c USING smd(file='c.smd');\n"
                           "SELECT count(*) FROM c;\n", cwd=tmp_path)
    assert run.returncode == 0 and run.stdout == b"7\n", run.stderr

    database = tmp_path / "kept.db"
    conn = sqlite3.connect(database)
    conn.enable_load_extension(True)
    conn.load_extension(extension)
    create(conn, "c", tmp_path / "c.smd")
    conn.close()
    (tmp_path / "c.smd").unlink()
    conn = sqlite3.connect(database)
    conn.enable_load_extension(True)
    conn.load_extension(extension)
    with pytest.raises(sqlite3.OperationalError, match="No such file or directory.*DROP TABLE"):
        conn.execute("SELECT * FROM c")
    conn.execute("DROP TABLE c")
    assert conn.execute("SELECT count(*) FROM sqlite_master").fetchone() == (0,)
    conn.close()
