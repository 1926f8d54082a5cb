# SPDX-License-Identifier: MIT
"""Table files on a Dask cluster: a DataFrame of one partition per file,
and loads into a database that put each file in exactly once.

    import smdfilter.dask
    frame = smdfilter.dask.read_smd("archive/*.smd")
    print(frame.sum().compute())
    outcomes = smdfilter.dask.load("archive/*.smd", "host=db dbname=shop", table="orders")

Needs Dask (Debian: python3-dask, and python3-distributed for a cluster).
Every path must be readable under the same name on every worker. See
docs/dask.md.
"""

import concurrent.futures
import glob
import os
import time
import warnings

import smdfilter

__all__ = ["read_smd", "load", "MismatchWarning"]


class MismatchWarning(UserWarning):
    """read_smd(on_mismatch="skip") left out files whose columns differ from
    the first file's; .paths names them."""

    def __init__(self, message, paths=()):
        super().__init__(message)
        self.paths = list(paths)


# The dtype of each column kind in every partition, whatever one file holds:
# numbers are Float64 (to_pandas makes one file's whole numbers Int64 and
# another's Float64; Float64 holds every stored number exactly), times and
# columns without values are objects.
_KIND_DTYPES = {"text": "string", "number": "Float64", "time": "object", "none": "object"}
_DATE_DTYPES = {"datetime64": "datetime64[ns]", "object": "object"}


def _error(path, message, cls=None):
    """An smdfilter error as the native module makes them: "PATH: message"."""
    shown = smdfilter._display(path)
    error = (cls or smdfilter.Error)(f"{shown}: {message}")
    error.path, error.message, error.code = shown, message, None
    return error


def _expand(paths):
    """The files of a glob, a directory (its *.smd, sorted), a path, or a list
    of those, in the order given."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    found = []
    for item in paths:
        item = os.fspath(item)
        text = os.fsdecode(item)
        if os.path.isdir(item):
            found.extend(sorted(glob.glob(os.path.join(glob.escape(text), "*.smd"))))
        elif glob.has_magic(text) and not os.path.lexists(item):
            matches = sorted(glob.glob(text))
            if not matches:
                raise _error(text, "no file matches", smdfilter.CantOpenError)
            found.extend(matches)
        else:
            found.append(item)
    if not found:
        raise ValueError("no table file to read")
    return found


class _Layout:
    """What a file's header says of its columns: their frame names and kinds."""

    def __init__(self, path, encoding):
        with smdfilter.open(path, encoding=encoding) as reader:
            self.names = tuple(reader._sql_names())
            self.kinds = tuple(c.kind for c in reader.columns)

    def same_as(self, other):
        return (self.names, self.kinds) == (other.names, other.kinds)

    def describe(self):
        return ", ".join(f"{n} ({k})" for n, k in zip(self.names, self.kinds))


def _layouts(paths, encoding):
    """Every file's layout from its header, several files at a time: an open
    reads the header and the column descriptors, no row."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        return list(pool.map(lambda p: _Layout(p, encoding), paths))


def _matching(paths, layouts, on_mismatch):
    """The paths whose columns are the first file's; the others raise or are
    left out with a MismatchWarning."""
    first = layouts[0]
    odd = [p for p, layout in zip(paths, layouts) if not layout.same_as(first)]
    if not odd:
        return paths
    if on_mismatch == "raise":
        other = layouts[paths.index(odd[0])]
        raise _error(odd[0], f"its columns differ from those of {smdfilter._display(paths[0])}: "
                             f"{other.describe()} against {first.describe()}")
    shown = ", ".join(smdfilter._display(p) for p in odd)
    warnings.warn(MismatchWarning(f"left out {len(odd)} file(s) whose columns differ from "
                                  f"those of {smdfilter._display(paths[0])}: {shown}", odd),
                  stacklevel=3)
    return [p for p in paths if p not in set(odd)]


class _Partition:
    """Reads one file into a frame of the meta's dtypes (from_map calls it on
    each path, on a worker)."""

    def __init__(self, layout, encoding, dates, on_damage, path_column):
        self.layout = layout
        self.encoding = encoding
        self.dates = dates
        self.on_damage = on_damage
        self.path_column = path_column

    def meta(self):
        import pandas
        columns = {}
        for name, kind in zip(self.layout.names, self.layout.kinds):
            dtype = _DATE_DTYPES[self.dates] if kind == "date" else _KIND_DTYPES[kind]
            columns[name] = pandas.Series([], dtype=dtype)
        if self.path_column:
            columns[self.path_column] = pandas.Series([], dtype="string")
        return pandas.DataFrame(columns)

    def __call__(self, path):
        import pandas
        with smdfilter.open(path, encoding=self.encoding) as reader:
            frame = reader.to_pandas(on_damage=self.on_damage)
        out = {}
        for name, kind in zip(self.layout.names, self.layout.kinds):
            out[name] = self._column(pandas, path, name, kind, frame[name])
        if self.path_column:
            out[self.path_column] = pandas.array([smdfilter._display(path)] * len(frame),
                                                 dtype="string")
        return pandas.DataFrame(out)

    def _column(self, pandas, path, name, kind, column):
        if kind == "text":
            return column.array
        if kind == "number":
            return column.astype("Float64").array
        stamps = str(column.dtype).startswith("datetime64")
        if kind == "date" and self.dates == "datetime64":
            if not stamps:
                raise _error(path, f"column {name!r} holds dates that datetime64[ns] cannot "
                                   "hold (before 1677 or after 2262) or values that are no "
                                   "dates; read_smd(..., dates='object') keeps them")
            return column.array
        if stamps:
            return pandas.array([None if pandas.isna(v) else v.date() for v in column],
                                dtype=object)
        if column.dtype == object:
            return column.array
        # Stored numbers (a date or time column holding a value that is no
        # date or time), as objects; NaN stays NaN, an empty cell is None.
        return column.astype(object).where(column.notna(), None).array


def read_smd(paths, encoding="auto", include_path_column=False, on_mismatch="raise",
             on_damage="raise", dates="datetime64"):
    """A dask.dataframe.DataFrame of table files, one partition per file.

    paths: a file, a glob, a directory (its *.smd files) or a list of them.
    encoding: the code page of the files' text (as smdfilter.open), "auto" by
    default: the table library's guess for each file.
    include_path_column: True adds a column "path" (a str names it) holding
    each row's file.
    on_mismatch: a file whose columns (names and kinds) differ from the
    first file's raises smdfilter.Error naming it ("raise"), or is left out
    with a MismatchWarning ("skip").
    on_damage: a damaged or truncated file raises smdfilter.DamagedError in
    its task ("raise"), or gives the rows it holds ("keep").
    dates: date columns as datetime64[ns] ("datetime64"; a file holding a
    date pandas' datetime64 cannot hold then raises smdfilter.Error), or as
    datetime.date objects ("object").

    The columns and their dtypes come from the files' headers; no row is read
    until the frame is computed. Text is string, numbers Float64 (every stored
    number exactly; NaN stays NaN, an empty cell is <NA>), times
    datetime.time objects.
    """
    import dask.dataframe
    if on_mismatch not in ("raise", "skip"):
        raise ValueError("on_mismatch is 'raise' or 'skip'")
    if on_damage not in ("raise", "keep"):
        raise ValueError("on_damage is 'raise' or 'keep'")
    if dates not in _DATE_DTYPES:
        raise ValueError("dates is 'datetime64' or 'object'")
    path_column = "path" if include_path_column is True else include_path_column or None
    files = _expand(paths)
    layouts = _layouts(files, encoding)
    if path_column is not None and path_column in layouts[0].names:
        raise ValueError(f"the tables have a column {path_column!r} already; "
                         "include_path_column='NAME' names the path column")
    files = _matching(files, layouts, on_mismatch)
    partition = _Partition(layouts[0], encoding, dates, on_damage, path_column)
    return dask.dataframe.from_map(partition, files, meta=partition.meta(), label="read-smd",
                                   enforce_metadata=False)


# The fields of each file's outcome, as smdcat's manifest names them.
_OUTCOME_FIELDS = ["file", "status", "reason", "records_written", "destination", "warnings",
                   "encoding", "bytes", "seconds"]
# A file's status from to_postgres's, as smdcat's manifest says it.
_MANIFEST_STATUS = {"loaded": "converted", "skipped": "skipped", "changed": "refused",
                    "damaged": "damaged", "failed": "failed"}


class _Load:
    """Loads one file (load() maps it over the paths, on the workers):
    into PostgreSQL, or with a database file into SQLite."""

    def __init__(self, conninfo, database, table, encoding, source_column, ledger,
                 reload_changed, names):
        self.conninfo = conninfo
        self.database = database
        self.table = table
        self.encoding = encoding
        self.source_column = source_column
        self.ledger = ledger
        self.reload_changed = reload_changed
        self.names = names

    def __call__(self, path):
        started = time.monotonic()
        outcome = dict.fromkeys(_OUTCOME_FIELDS)
        outcome.update(file=os.fsdecode(path), records_written=0, warnings=[],
                       encoding=self.encoding)
        try:
            outcome["bytes"] = os.stat(path).st_size
        except OSError:
            pass
        try:
            with smdfilter.open(path, encoding=self.encoding) as reader:
                into = reader._sqlite_outcome if self.database else reader._postgres_outcome
                status, message, rows, table = into(
                    self.database or self.conninfo, self.table, self.table is not None,
                    self.source_column, self.ledger, self.reload_changed, self.names)
                outcome["warnings"] = list(reader.warnings)
            outcome.update(status=_MANIFEST_STATUS[status], reason=message, destination=table,
                           records_written=rows if status == "loaded" else 0)
        except smdfilter.NotATableError as e:
            outcome.update(status="refused", reason=e.message)
        except smdfilter.Error as e:
            outcome.update(status="failed", reason=getattr(e, "message", str(e)))
        if outcome["destination"] is None:
            outcome["destination"] = self.table or smdfilter._table_name(os.fsencode(path),
                                                                          self.names)
        outcome["reason"] = outcome["reason"] or None
        outcome["seconds"] = time.monotonic() - started
        return outcome


def _sqlite_database(target):
    """The absolute path of the database file of a "sqlite:PATH" target, or
    None for a PostgreSQL one."""
    if not isinstance(target, str) or not target.startswith("sqlite:"):
        return None
    database = target[len("sqlite:"):]
    if not database or database == ":memory:" or database.startswith("file:"):
        raise ValueError(f"{target}: name an SQLite database file (sqlite:PATH)")
    return os.path.abspath(database)


def load(paths, target, table=None, encoding="auto", source_column=None, ledger=True,
         reload_changed=False, names=None):
    """Loads table files into PostgreSQL, each file by a worker in one
    transaction through COPY (Reader.to_postgres), or into an SQLite
    database file, each file in one transaction under the database's write
    lock (Reader.to_sqlite_file), and returns a pandas
    DataFrame of the outcome of each file in the order given, with the
    fields of smdcat's manifest: file, status (converted, skipped, refused,
    damaged, failed), reason, records_written, destination (the table),
    warnings, encoding, bytes, seconds.

    paths: as read_smd takes them. target: a libpq connection string or URI
    that every worker can reach, or "sqlite:PATH": the SQLite database file
    PATH (made when missing; a relative PATH is taken from the client's
    working directory), which the workers write one at a time and must all
    reach on one machine's disk. table: one table for every file (made by
    the first, the others appended to it); None gives each file its own,
    named after it. ledger (True: "smdcat_loads", or a name) keeps the load
    ledger, so that a task that Dask retries after losing a worker, a second
    run or another loader never loads a file twice; a file already loaded is
    skipped. A file whose content changed since is refused, or with
    reload_changed=True replaces its old rows, found by source_column (a
    last TEXT column holding each row's file). names styles the names from
    the files as smdcat's --names: "asis", "lower" or "snake"; None is
    "lower" for PostgreSQL and "asis" for SQLite, as with smdcat.

    PostgreSQL needs smdfilter built with it (libpq). The files must be
    readable under the same paths on every worker.
    """
    import dask
    import pandas
    database = _sqlite_database(target)
    if database is None and not smdfilter.has_postgres:
        raise smdfilter.Error("this smdfilter is built without PostgreSQL (libpq)")
    if ledger is True:
        ledger = smdfilter.default_ledger
    if reload_changed and not (ledger and source_column):
        raise ValueError("reload_changed needs the ledger and a source_column")
    if names is None:
        names = "asis" if database else "lower"
    if names not in smdfilter.name_styles:
        raise ValueError(f"names is one of {', '.join(smdfilter.name_styles)}, not {names!r}")
    files = _expand(paths)
    task = _Load(target, database, table, encoding, source_column, ledger or "",
                 reload_changed, names)
    # Each task loads its file once: pure=False keeps two same paths apart.
    outcomes = dask.compute(*[dask.delayed(task, pure=False)(f) for f in files])
    return pandas.DataFrame(list(outcomes), columns=_OUTCOME_FIELDS)
