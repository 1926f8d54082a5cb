# SPDX-License-Identifier: MIT
"""Read Smart DataBase table files.

    import smdfilter
    with smdfilter.open("customers.smd") as table:
        print([c.name for c in table.columns])
        for row in table:
            print(row)

See docs/python.md.
"""

import collections
import copyreg
import os

from ._smdfilter import (
    CantOpenError,
    CodePageWarning,
    DamagedError,
    EncodingError,
    Error,
    FilterError,
    NotATableError,
    ReadError,
    UsageError,
    _Reader,
    _quote_identifier,
    _table_name,
    default_encoding,
    default_ledger,
    has_postgres,
    name_styles,
    table_library_version,
)

__all__ = [
    "open", "Reader", "Column", "Error", "CantOpenError", "NotATableError", "EncodingError",
    "FilterError", "ReadError", "DamagedError", "UsageError", "CodePageWarning",
]
__version__ = "1.0.0"

def _rebuild_error(cls, text, attributes):
    error = cls(text)
    for name, value in attributes.items():
        setattr(error, name, value)
    return error


def _reduce_error(error):
    # Pickled (to cross processes, as a Dask task's error does) with its
    # parts, which Exception's own pickling leaves behind.
    attributes = {n: getattr(error, n) for n in ("path", "message", "code", "warnings")
                  if hasattr(error, n)}
    return _rebuild_error, (type(error), str(error), attributes)


for _cls in (Error, CantOpenError, NotATableError, EncodingError, FilterError, ReadError,
             DamagedError, UsageError):
    copyreg.pickle(_cls, _reduce_error)


Column = collections.namedtuple("Column", "name kind width display_width")
Column.__doc__ = "A column: its name, kind (text, number, date, time, none) and widths."



def open(path, encoding=None, raw=False, integers=False):
    """Opens a table file and returns a Reader over its rows.

    encoding is the code page of the file's text (any name iconv knows, or
    "auto" for the table library's guess from the text); None reads
    default_encoding (cp437).
    At the end of the rows a CodePageWarning says when the text was most
    likely read in the wrong code page.
    raw=True gives numbers, dates and times as their 8 stored bytes.
    integers=True gives int for the numbers of columns that hold only whole
    numbers (deciding that takes a quick pass over the file).
    "-" reads standard input.
    """
    return Reader(path, encoding=encoding, raw=raw, integers=integers)


def _display(path):
    text = os.fsdecode(path)
    return text.encode("utf-8", "backslashreplace").decode("utf-8")


class Reader(_Reader):
    """The rows of one table file: iterate for tuples, one per record.

    A cell is str (text), float (number; int with integers=True in a
    whole-number column), datetime.date, datetime.time (to the microsecond),
    bytes (with raw=True) or None (empty). A date or time that is no calendar
    date or time of day comes as its stored float. A damaged or truncated
    file gives the rows that exist, then raises DamagedError.
    """

    def __init__(self, path, encoding=None, raw=False, integers=False):
        path = os.fspath(path)
        self.path = path
        if b"\0" in os.fsencode(path):
            # The C library would end the name there and open another file.
            raise ValueError("embedded null byte in the file name")
        super().__init__(os.fsencode(path), _display(path), encoding or "", bool(raw),
                         bool(integers))
        self.columns = tuple(Column(*c) for c in self._columns())

    def __iter__(self):
        return self

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return f"<smdfilter.Reader {self.path!r} ({state})>"

    def to_sqlite(self, conn, table=None, names="asis"):
        """Copies the rows from here to the end into a new table of the sqlite3
        connection conn, typed as the SQLite extension types them (TEXT,
        INTEGER, REAL, DATE and TIME as ISO text, BLOB). The table is named
        after the file (customers.smd: customers) unless table is given.
        names is smdcat's --names for the names from the file: "asis",
        "lower" (A-Z as a-z) or "snake" ("Cust Name" as cust_name); a given
        table is used as it is. All or nothing: a damaged file leaves no
        table and raises DamagedError. Returns the table's name."""
        name = table if table is not None else _table_name(os.fsencode(self.path), names)
        columns = self._sql_columns(names)
        if not columns:
            raise Error(f"{_display(self.path)}: the table has no columns")
        definition = ", ".join(f"{_quote_identifier(n)} {t}".rstrip() for n, t in columns)
        insert = f"INSERT INTO {_quote_identifier(name)} VALUES ({', '.join('?' * len(columns))})"
        savepoint = "smdfilter_to_sqlite"
        conn.execute(f"SAVEPOINT {savepoint}")
        try:
            conn.execute(f"CREATE TABLE {_quote_identifier(name)} ({definition})")
            self._use_values("sql")
            try:
                conn.executemany(insert, self)
            finally:
                self._use_values("python")
        except BaseException:
            conn.execute(f"ROLLBACK TO {savepoint}")
            conn.execute(f"RELEASE {savepoint}")
            raise
        conn.execute(f"RELEASE {savepoint}")
        return name

    def to_postgres(self, conninfo, table=None, append=False, source_column=None, ledger=None,
                    reload_changed=False, names="lower"):
        """Loads the whole table into a PostgreSQL table through COPY, in one
        transaction, as smdcat --postgres does (docs/smdcat.md: the same
        types and values). conninfo is a libpq connection string or URI.
        The table is named after the file unless table is given; it must not
        exist, or with append=True it is made when missing and the rows go
        into it (its columns must be the file's). names styles the names from
        the file as to_sqlite's does; "lower" by default, as smdcat's.

        ledger keeps one row per loaded file in that table of the database
        (True: "smdcat_loads"; None: on with append), written in the same
        transaction: a file already loaded into the table is skipped, also
        by several loaders at once. A file of that name whose content
        changed raises Error, or with reload_changed=True replaces its old
        rows, which needs source_column: a last TEXT column holding the
        file's name.

        Returns a dict: status ("loaded" or "skipped"), reason, rows, table.
        A damaged file loads nothing and raises DamagedError."""
        return self._loaded(*self._postgres_outcome(conninfo, table, append, source_column,
                                                    ledger, reload_changed, names))

    def to_sqlite_file(self, database, table=None, append=False, source_column=None,
                       ledger=None, reload_changed=False, names="asis"):
        """Loads the whole table into a table of the SQLite database file
        database (made when missing), in one transaction that holds the
        database's write lock, as smdcat --sqlite does (the same types and
        values). Another writer of the database is waited for within a bound
        (5 s a try, 2 minutes in all), after which Error is raised. table, append,
        source_column, ledger, reload_changed, names ("asis" by default) and
        what it returns are to_postgres's: with the ledger a file already loaded into the table
        is skipped, also by several loaders (processes) at once."""
        return self._loaded(*self._sqlite_outcome(database, table, append, source_column,
                                                  ledger, reload_changed, names))

    def _loaded(self, status, message, rows, used):
        """A load's outcome as a dict, or the error of a file not loaded."""
        if status in ("loaded", "skipped"):
            return {"status": status, "reason": message, "rows": rows, "table": used}
        shown = _display(self.path)
        if status == "damaged":
            error = DamagedError(f"{shown}: {message}")
            error.warnings = self.warnings
        else:
            error = Error(f"{shown}: {message}")
        error.path, error.message, error.code = shown, message, None
        raise error

    def _postgres_outcome(self, conninfo, table, append, source_column, ledger, reload_changed,
                          names="lower"):
        """to_postgres without raising for the file: (status, message, rows,
        table), the status "loaded", "skipped", "changed", "damaged" or
        "failed"."""
        if not has_postgres:
            raise Error("this smdfilter is built without PostgreSQL (libpq)")
        # A table made before lower case was the default is not passed by.
        as_is = _table_name(os.fsencode(self.path)) if table is None else ""
        return self._to_postgres(conninfo, *self._load_arguments(table, append, source_column,
                                                                 ledger, reload_changed, names),
                                 as_is)

    def _sqlite_outcome(self, database, table, append, source_column, ledger, reload_changed,
                        names="asis"):
        """to_sqlite_file without raising for the file, as _postgres_outcome."""
        return self._to_sqlite(os.fsdecode(database),
                               *self._load_arguments(table, append, source_column, ledger,
                                                     reload_changed, names))

    def _load_arguments(self, table, append, source_column, ledger, reload_changed, names):
        """The native load's arguments after the target: table, append,
        source column, path, ledger, reload_changed, names."""
        if ledger is None:
            ledger = bool(append)
        if ledger is True:
            ledger = default_ledger
        if reload_changed and not source_column:
            raise ValueError("reload_changed needs a source_column to find the old rows")
        if reload_changed and not ledger:
            raise ValueError("reload_changed needs the ledger")
        name = table if table is not None else _table_name(os.fsencode(self.path), names)
        return (name, bool(append), source_column or "", os.fsencode(self.path), ledger or "",
                bool(reload_changed), names)

    def to_pandas(self, on_damage="raise"):
        """The rows from here to the end as a pandas DataFrame with typed
        columns: text as string, whole-number columns as Int64, other numbers
        as Float64 (NaN stays NaN, an empty cell is <NA>), dates as
        datetime64[ns] (NaT for empty; object of datetime.date when a date lies
        outside pandas' years 1677 to 2262), times as object of datetime.time.
        A date or time column holding a value that is no date or time keeps
        its stored numbers (Float64). A damaged file raises DamagedError, or
        with on_damage="keep" gives the rows it holds. Needs pandas (Debian:
        python3-pandas)."""
        if on_damage not in ("raise", "keep"):
            raise ValueError("on_damage is 'raise' or 'keep'")
        try:
            import numpy
            import pandas
        except ImportError as e:
            raise ImportError("to_pandas needs pandas (Debian: python3-pandas)") from e
        names = self._sql_names()
        stored = self._frame_columns(pandas.NA, keep_damaged=on_damage == "keep")
        origin = self.info["date_origin"]
        # The names are unique: the dict keeps them all, in order.
        return pandas.DataFrame({
            name: _pandas_column(pandas, numpy, column.kind, values, origin)
            for name, column, values in zip(names, self.columns, stored)
        })


_TWO_TO_53 = 2.0**53
_PANDAS_DAYS = (-106751, 106750)  # days from 1970-01-01 that datetime64[ns] holds
_JULIAN_DAY_1970 = 2440588


def _pandas_column(pandas, numpy, kind, stored, origin):
    """A column of the frame from what _frame_columns gives for it: an object
    array, or the stored numbers, their null mask and (for times) the
    datetime.time values."""
    if kind == "text":
        if pandas.StringDtype().storage == "python":
            return pandas.arrays.StringArray(stored)
        return pandas.array(stored, dtype="string")
    if not isinstance(stored, tuple):
        return pandas.array(stored, dtype=object)
    data, mask, times = stored
    present = data[~mask]
    if kind == "number":
        whole = (numpy.isfinite(present) & (numpy.floor(present) == present)
                 & (numpy.abs(present) <= _TWO_TO_53) & ~((present == 0) & numpy.signbit(present)))
        if present.size and whole.all():
            return pandas.arrays.IntegerArray(numpy.where(mask, 0, data).astype(numpy.int64), mask)
        return pandas.arrays.FloatingArray(data, mask)
    if kind == "date":
        return _pandas_dates(pandas, numpy, data, mask, origin)
    if times is not None:
        return pandas.array(times, dtype=object)
    return pandas.arrays.FloatingArray(data, mask)


def _pandas_dates(pandas, numpy, data, mask, origin):
    import datetime
    present = data[~mask]
    from_1970 = present + (origin - _JULIAN_DAY_1970)
    first, last = datetime.date(1, 1, 1), datetime.date(9999, 12, 31)
    low = first.toordinal() - datetime.date(1970, 1, 1).toordinal()
    high = last.toordinal() - datetime.date(1970, 1, 1).toordinal()
    valid = (numpy.isfinite(present) & (numpy.floor(present) == present)
             & (from_1970 >= low) & (from_1970 <= high))
    if not valid.all():
        return pandas.arrays.FloatingArray(data, mask)
    days = numpy.where(mask, 0, data + (origin - _JULIAN_DAY_1970)).astype(numpy.int64)
    if ((days >= _PANDAS_DAYS[0]) & (days <= _PANDAS_DAYS[1]) | mask).all():
        stamps = days.astype("datetime64[D]").astype("datetime64[ns]")
        stamps[mask] = numpy.datetime64("NaT")
        return pandas.array(stamps)
    epoch = datetime.date(1970, 1, 1).toordinal()
    return pandas.array(
        [None if m else datetime.date.fromordinal(epoch + int(d)) for d, m in zip(days, mask)],
        dtype=object)
