# SPDX-License-Identifier: MIT
"""The naming contract (tests/naming_contract.txt) through to_sqlite: each
case's input gets the SQLite table the contract names, as with smdcat --sqlite
and its --names (tests/test_smdcat_naming.cpp runs smdcat's outputs, and the
cases of columns)."""

import os
import pathlib
import re
import shutil
import sqlite3
import subprocess
import sys

_SCRIPT = """
import sqlite3, sys, smdfilter
conn = sqlite3.connect(":memory:")
with smdfilter.open(sys.argv[1]) as table:
    print(table.to_sqlite(conn, table=sys.argv[2] or None, names=sys.argv[3]))
print(conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'").fetchone()[0])
"""


def _cases():
    text = pathlib.Path(os.environ["SMD_SOURCE_DIR"], "tests", "naming_contract.txt")
    for line in text.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        path, table, names, sqlite_table, *_ = line.split(" | ")
        if path.startswith("columns: "):
            continue
        raw = re.sub(rb"\\x([0-9a-fA-F]{2})", lambda m: bytes([int(m.group(1), 16)]),
                     path.encode("utf-8"))
        yield raw, "" if table == "-" else table, "asis" if names == "-" else names, \
            sqlite_table, line


def test_to_sqlite_names_each_table_as_the_contract_says(tables, tmp_path):
    for path, table, names, expected, line in _cases():
        file = b"standard-input.smd" if path == b"-" else path
        target = pathlib.Path(os.fsdecode(os.path.join(os.fsencode(tmp_path), file)))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(tables["customers"], target)
        with open(target, "rb") as stdin:
            run = subprocess.run([sys.executable, "-c", _SCRIPT, path, table, names], cwd=tmp_path,
                                 stdin=stdin, capture_output=True, check=False)
        assert run.returncode == 0, (line, run.stderr)
        assert run.stdout.decode("utf-8").splitlines() == [expected, expected], line
