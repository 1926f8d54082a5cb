// SPDX-License-Identifier: MIT
// smdfilter._smdfilter: the native part of the Python package smdfilter, a
// reader over the table library (smdtable.h). The package's __init__.py
// wraps it; see docs/python.md.
//
// The reader reads rows in batches (row_buffer.h) without the GIL, so that
// threads reading other files go on meanwhile, and makes Python values of
// them one row at a time (or, for to_pandas, fills whole columns from them:
// frame_columns.h). One reader must not be used by two threads at once
// (the library's rule), so a reader that is busy in one thread refuses calls
// from another.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

// After pybind11, which includes Python.h first.
#include <datetime.h>
#include <smdtable.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "column_types.h"
#include "encoding_advice.h"
#include "frame_columns.h"
#include "ledger.h"
#include "names.h"
#include "row_buffer.h"
#include "sqlite_load.h"
#ifdef SMDPY_POSTGRES
#include "postgres_load.h"
#endif

namespace py = pybind11;

namespace {

using smdpy::RowBuffer;
using smdquery::SqlType;

// A style of names as the Python side names it (smdcat's --names).
smdquery::NameStyle nameStyle(const std::string& name) {
    const auto style = smdquery::parseNameStyle(name);
    if (!style) throw py::value_error("names is 'asis', 'lower' or 'snake', not '" + name + "'");
    return *style;
}

// The exception classes, made at import; they live as long as the module.
struct Errors {
    PyObject* base = nullptr;
    PyObject* cantOpen = nullptr;
    PyObject* notATable = nullptr;
    PyObject* encoding = nullptr;
    PyObject* filter = nullptr;
    PyObject* read = nullptr;
    PyObject* damaged = nullptr;
    PyObject* usage = nullptr;
    PyObject* codePage = nullptr;  // CodePageWarning, a category of warnings
} errors;

// Codes without a case get the general class. That includes SMDTABLE_NOMEM, for which the class
// does not matter, because raise() turns that code into std::bad_alloc before it looks at the
// class.
PyObject* errorClass(int code) {
    switch (code) {
        case SMDTABLE_CANTOPEN:
            return errors.cantOpen;
        case SMDTABLE_NOTTABLE:
            return errors.notATable;
        case SMDTABLE_ENCODING:
            return errors.encoding;
        case SMDTABLE_FILTER:
            return errors.filter;
        case SMDTABLE_IOERR:
            return errors.read;
        case SMDTABLE_MISUSE:
            return errors.usage;
        default:
            return errors.base;
    }
}

// Raises the exception of a result code: "PATH: message", with the parts as
// attributes code, path and message.
// A damaged file's DamagedError has no code (None) and its warnings.
constexpr int kNoCode = -1;

// Creates Python objects, so the GIL must be held: callers let their Busy or gil_scoped_release
// scope end first. pybind11 turns the std::bad_alloc into MemoryError.
[[noreturn]] void raise(PyObject* cls, int code, const std::string& path,
                        const std::string& message, const py::object& warnings = py::none()) {
    if (code == SMDTABLE_NOMEM) throw std::bad_alloc();
    // The instance is built here, not left to PyErr_SetObject, because the attributes have to be
    // set on it before it is raised.
    py::object exception = py::handle(cls)(path + ": " + message);
    exception.attr("code") = code == kNoCode ? py::object(py::none()) : py::object(py::int_(code));
    exception.attr("path") = path;
    exception.attr("message") = message;
    if (!warnings.is_none()) exception.attr("warnings") = warnings;
    PyErr_SetObject(cls, exception.ptr());
    throw py::error_already_set();
}

// For results of Python C calls only: a null must come with a Python exception already set, which
// error_already_set then picks up and carries through the C++ frames.
PyObject* checked(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return object;
}

PyObject* newFloat(double v) { return checked(PyFloat_FromDouble(v)); }

// Bytes that are not valid UTF-8 raise UnicodeDecodeError instead of being replaced.
PyObject* newText(const char* s, size_t length) {
    return checked(PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(length), "strict"));
}

py::object textOrNone(const char* s) {
    return s != nullptr ? py::object(py::str(s)) : py::object(py::none());
}

// What the cells become: Python values (str, float or int, date, time,
// bytes), the values of the typed migration for SQLite (dates and times as
// ISO text, INTEGER columns as int), or the stored numbers (pandas).
enum class Values { Python, Sql, Stored };

class Reader {
  public:
    Reader(const py::bytes& path, std::string display, const std::string& encoding, bool raw,
           bool integers)
        : path_(std::move(display)), codePageChosen_(!encoding.empty()), rows_(0) {
        const std::string file = path;
        smdtable_options options;
        smdtable_options_init(&options);
        options.encoding = encoding.c_str();
        options.raw = raw ? 1 : 0;
        int rc;
        {
            py::gil_scoped_release unlocked;
            rc = smdtable_open(file.c_str(), &options, &table_);
        }
        if (rc != SMDTABLE_OK) {
            const std::string message = smdtable_errmsg(table_);
            smdtable_close(table_);
            table_ = nullptr;
            raise(errorClass(rc), rc, path_, message);
        }
        try {
            smdtable_tell(table_, &start_);
            raw_ = raw;
            for (int i = 0; i < smdtable_column_count(table_); ++i) {
                kinds_.push_back(smdtable_column(table_, i)->kind);
            }
            rows_ = RowBuffer(kinds_.size());
            integers_.assign(kinds_.size(), false);
            if (integers) {
                const std::vector<SqlType> types = sqlTypes();
                for (size_t i = 0; i < types.size(); ++i) {
                    integers_[i] = types[i] == SqlType::Integer;
                }
            }
        } catch (...) {
            // No destructor runs for a constructor that throws.
            smdtable_close(table_);
            table_ = nullptr;
            throw;
        }
    }

    ~Reader() { smdtable_close(table_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    py::object next() {
        ready();
        if (rows_.pending() == 0 && rows_.end() == 0) {
            Busy busy(this);
            rows_.fill(table_);
        }
        if (rows_.pending() > 0) return row(rows_.take());
        raiseFailedEnd();
        throw py::stop_iteration();
    }

    // Once the end is reached: what smdcat says about the code page, as a
    // CodePageWarning.
    void adviseOnCodePage() {
        if (advised_) return;
        advised_ = true;
        const smdquery::EncodingAdvice advice = smdquery::encodingAdvice(
            table_, smdtable_undecodable_bytes(table_), codePageChosen_,
            [](const std::string& codePage) { return "encoding='" + codePage + "'"; });
        if (advice.level == smdquery::EncodingAdvice::Level::None) return;
        const std::string text = path_ + ": " + advice.text;
        if (PyErr_WarnEx(errors.codePage, text.c_str(), 1) != 0) throw py::error_already_set();
    }

    // The rows from here to the end as the columns of a pandas frame
    // (frame_columns.h); textNull is what an empty text cell becomes.
    // keepDamaged: a damaged file gives the rows read before the damage
    // (to_pandas(on_damage="keep")) in place of DamagedError.
    py::list frameColumns(py::handle textNull, bool keepDamaged) {
        ready();
        smdpy::FrameColumns columns(kinds_, textNull);
        for (;;) {
            columns.add(rows_);
            if (rows_.end() != 0) break;
            Busy busy(this);
            rows_.fill(table_);
        }
        if (!keepDamaged || !endedDamaged()) raiseFailedEnd();
        return columns.finish();
    }

    // Not free of cost: here() may seek back and read the taken rows again, and it drops the rows
    // read ahead. The next call of next() then fills a new batch from the same place.
    py::bytes tell() {
        ready();
        smdtable_pos pos;
        here(&pos);
        return py::bytes(reinterpret_cast<const char*>(pos.opaque), sizeof pos.opaque);
    }

    void seek(const py::bytes& position) {
        ready();
        const std::string bytes = position;
        smdtable_pos pos;
        if (bytes.size() != sizeof pos.opaque) {
            raise(errors.usage, SMDTABLE_MISUSE, path_,
                  "a position is the 40 bytes that tell() gives, not " +
                      std::to_string(bytes.size()));
        }
        std::memcpy(pos.opaque, bytes.data(), sizeof pos.opaque);
        int rc;
        {
            Busy busy(this);
            rc = smdtable_seek(table_, &pos);
        }
        if (rc != SMDTABLE_OK) raise(errorClass(rc), rc, path_, smdtable_errmsg(table_));
        rows_.clear();
        advised_ = false;
    }

    py::object encoding() {
        ready();
        return textOrNone(smdtable_encoding(table_));
    }

    bool encodingDetected() {
        ready();
        return smdtable_encoding_detected(table_) != 0;
    }

    // Does not use ready(), which throws for a closed reader, while a second close is allowed. The
    // busy test remains: another thread may be inside the library with this table.
    void close() {
        if (busy_) throw std::runtime_error("the reader is in use by another thread");
        smdtable_close(table_);
        table_ = nullptr;
    }

    bool closed() const { return table_ == nullptr; }

    py::list columns() {
        ready();
        py::list list;
        for (int i = 0; i < smdtable_column_count(table_); ++i) {
            const smdtable_column_info* c = smdtable_column(table_, i);
            list.append(py::make_tuple(py::str(c->name), smdtable_kind_name(c->kind), c->width,
                                       c->display_width));
        }
        return list;
    }

    py::dict info() {
        ready();
        const smdtable_file_info* f = smdtable_info(table_);
        py::dict d;
        d["format_name"] = textOrNone(f->format_name);
        d["records_declared"] = f->records_declared;
        d["records_readable"] = f->records_readable;
        // A negative count stands for no value and becomes None.
        d["records_present"] = f->records_present >= 0 ? py::object(py::int_(f->records_present))
                                                       : py::object(py::none());
        d["fields"] = f->fields;
        d["fixed_width"] = f->fixed_width != 0;
        d["data_start"] = f->data_start;
        d["date_origin"] = f->date_origin;
        d["file_size"] = f->file_size;
        d["filter_path"] = textOrNone(f->filter_path);
        d["filter_build"] = textOrNone(f->filter_build);
        d["filter_file_id"] = f->filter_file_id;
        return d;
    }

    std::vector<std::string> warnings() {
        ready();
        const int count = smdtable_warning_count(table_);
        std::vector<std::string> list;
        // The test keeps a negative count from turning into a huge size_t.
        list.reserve(count > 0 ? static_cast<size_t>(count) : 0);
        for (int i = 0; i < count; ++i) list.emplace_back(smdtable_warning(table_, i));
        return list;
    }

    // The columns' SQL names (no pass over the rows).
    std::vector<std::string> sqlNames() {
        ready();
        return smdquery::sqlColumnNames(table_);
    }

    // The columns' SQL names and types; the types take a pass over the whole
    // table, after which the reader stands where it stood.
    std::vector<std::pair<std::string, std::string>> sqlColumns(const std::string& style = "asis") {
        ready();
        const std::vector<SqlType> types = sqlTypes();
        sqlTypes_ = types;
        const std::vector<std::string> names = smdquery::sqlColumnNames(table_, nameStyle(style));
        std::vector<std::pair<std::string, std::string>> list;
        for (size_t i = 0; i < names.size(); ++i) {
            list.emplace_back(names[i], smdquery::sqlTypeName(types[i]));
        }
        return list;
    }

    // Takes effect with the next row returned, even if that row has been read ahead, because the
    // buffer holds copied cells and Python values are made only when a row is taken.
    void useValues(const std::string& kind) {
        ready();
        if (kind == "python") {
            values_ = Values::Python;
        } else if (kind == "stored") {
            values_ = Values::Stored;
        } else if (kind == "sql") {
            // A size that differs from the column count means the types are not there yet. The
            // mode changes only after the pass, so if that raises, the old mode stays and
            // sqlValue() never indexes an empty vector.
            if (sqlTypes_.size() != kinds_.size()) sqlColumns();
            values_ = Values::Sql;
        } else {
            throw py::value_error("values are 'python', 'sql' or 'stored'");
        }
    }

    // The whole table into a table of an SQLite database file
    // (sqlite_load.h), with the outcome of toPostgres.
    py::tuple toSqlite(const smdpy::SqliteLoad& load) {
        ready();
        const std::vector<SqlType> types = sqlTypes();
        rows_.clear();
        smdpy::FileLoaded done;
        {
            Busy busy(this);
            done = smdpy::loadIntoSqlite(table_, start_, types, load);
        }
        return outcome(done);
    }

#ifdef SMDPY_POSTGRES
    // The whole table into PostgreSQL (postgres_load.h): (status, message,
    // rows, table), the status "loaded", "skipped", "changed", "damaged" or
    // "failed". The reader then stands at the end.
    py::tuple toPostgres(const smdpy::PostgresLoad& load) {
        ready();
        const std::vector<SqlType> types = sqlTypes();
        rows_.clear();
        smdpy::FileLoaded done;
        {
            Busy busy(this);
            done = smdpy::loadIntoPostgres(table_, start_, types, load);
        }
        return outcome(done);
    }
#endif

    // A load's (status, message, rows, table), the status "loaded",
    // "skipped", "changed", "damaged" or "failed".
    static py::tuple outcome(const smdpy::FileLoaded& done) {
        static constexpr const char* kStatus[] = {"loaded", "skipped", "changed", "damaged",
                                                  "failed"};
        return py::make_tuple(kStatus[static_cast<int>(done.status)], done.message, done.rows,
                              done.table);
    }

  private:
    // Releases the GIL for a call into the library and marks the reader busy
    // meanwhile; the mark is read and written with the GIL held only.
    class Busy {
      public:
        // Call ready() first and never nest two of these: the inner one would save a thread state
        // without holding the GIL, and its end would clear the mark too early.
        explicit Busy(Reader* r) : reader_(r) {
            // Set while the GIL is still held. In the other order a second thread could pass
            // ready() in between and enter the library with the same table.
            reader_->busy_ = true;
            state_ = PyEval_SaveThread();
        }
        // Runs on exceptions as well, so a std::bad_alloc thrown while rows are copied reaches
        // pybind11 with the GIL held again. The GIL comes back first, since the mark may change
        // only under it.
        ~Busy() {
            PyEval_RestoreThread(state_);
            reader_->busy_ = false;
        }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

      private:
        Reader* reader_;
        PyThreadState* state_;
    };

    // The position of the next row that iteration gives: the library's, once
    // the rows read ahead are given back (a seek to the batch's start and a
    // reading of the rows taken).
    void here(smdtable_pos* pos) {
        // With 4 columns a batch has up to 16384 / 4 = 4096 rows, and the library stands behind
        // the last one read. If 10 are taken, this seeks to the batch's start and reads 10 rows,
        // so that the tell below gives the 11th. With none pending the library already stands
        // right.
        int rc = SMDTABLE_OK;
        if (rows_.pending() > 0 && rows_.start() != nullptr) {
            Busy busy(this);
            const size_t taken = rows_.taken();
            rc = smdtable_seek(table_, rows_.start());
            for (size_t i = 0; i < taken && rc == SMDTABLE_OK; ++i) {
                // Even SMDTABLE_DONE is an error here, because these rows were read once before
                // and must exist.
                rc = smdtable_next(table_) == SMDTABLE_ROW ? SMDTABLE_OK : SMDTABLE_ERROR;
            }
            // Forgets the batch's end too. If it had met the end of the table, the next fill()
            // meets it again after the remaining rows.
            rows_.clear();
        }
        if (rc == SMDTABLE_OK) rc = smdtable_tell(table_, pos);
        if (rc != SMDTABLE_OK) raise(errorClass(rc), rc, path_, smdtable_errmsg(table_));
    }

    // At the end of the rows: raises the error that ended the reading, or
    // DamagedError for a file that ended early.
    bool endedDamaged() const {
        const int rc = rows_.end();
        return rc == SMDTABLE_DONE ? smdtable_warning_flags(table_) != 0
                                   : errorClass(rc) == errors.damaged;
    }

    void raiseFailedEnd() {
        const int rc = rows_.end();
        if (rc != SMDTABLE_DONE) raise(errorClass(rc), rc, path_, rows_.error());
        adviseOnCodePage();
        if (smdtable_warning_flags(table_) != 0) {
            std::string all;
            for (int i = 0; i < smdtable_warning_count(table_); ++i) {
                all += i > 0 ? "; " : "";
                all += smdtable_warning(table_, i);
            }
            raise(errors.damaged, kNoCode, path_, all, py::cast(warnings()));
        }
    }

    // Each public method except close() and closed() starts with this, with the GIL held; the
    // private helpers rely on it. A closed reader gives ValueError, a busy one RuntimeError.
    void ready() const {
        if (table_ == nullptr) throw py::value_error("the reader is closed");
        if (busy_) throw std::runtime_error("the reader is in use by another thread");
    }

    // A pass over the whole table from the start for the column types; the
    // reader goes back where it stood.
    std::vector<SqlType> sqlTypes() {
        smdtable_pos back;
        // Outside the Busy block below, as here() may open one of its own.
        here(&back);
        // here() clears the buffer only when rows were pending. An end kept from earlier has to go
        // as well, so that next() reads afresh from the restored position.
        rows_.clear();
        int rc;
        smdquery::ColumnTyper typer(table_, raw_);
        {
            Busy busy(this);
            rc = smdtable_seek(table_, &start_);
            // In raw mode no row is read, and the types are what the typer gives without any.
            if (rc == SMDTABLE_OK && !raw_) {
                while ((rc = smdtable_next(table_)) == SMDTABLE_ROW) typer.addRow(table_);
                // SMDTABLE_DONE is how the loop ends normally; left as it is, it would skip the
                // seek back and be raised as an error.
                if (rc == SMDTABLE_DONE) rc = SMDTABLE_OK;
            }
            if (rc == SMDTABLE_OK) rc = smdtable_seek(table_, &back);
        }
        if (rc != SMDTABLE_OK) raise(errorClass(rc), rc, path_, smdtable_errmsg(table_));
        return typer.types();
    }

    PyObject* pythonValue(size_t i, const RowBuffer::Cell& c) {
        switch (c.type) {
            case SMDTABLE_CELL_NUMBER:
                if (integers_[i] && smdquery::isWholeNumber(c.number)) {
                    return checked(PyLong_FromLongLong(static_cast<long long>(c.number)));
                }
                return newFloat(c.number);
            case SMDTABLE_CELL_DATE:
                if (c.date.valid == 0) return newFloat(c.date.days);
                return checked(PyDate_FromDate(c.date.year, c.date.month, c.date.day));
            case SMDTABLE_CELL_TIME: {
                // To the microsecond, which datetime.time holds; a value
                // that rounds up to the next day cannot be one.
                int64_t us = 0;
                if (c.time.valid == 0 || !smdpy::microsecondOfDay(c.time.fraction, &us))
                    return newFloat(c.time.fraction);
                const auto s = static_cast<int>(us / 1000000);
                return checked(
                    PyTime_FromTime(s / 3600, s / 60 % 60, s % 60, static_cast<int>(us % 1000000)));
            }
            default:
                return newFloat(RowBuffer::number(c));
        }
    }

    // Needs sqlTypes_ filled, which useValues() sees to. A cell gets its column's form only if its
    // own type agrees and its value is valid; otherwise the stored number goes out as a float,
    // such as the day count of an invalid date.
    PyObject* sqlValue(size_t i, const RowBuffer::Cell& c) {
        const SqlType type = sqlTypes_[i];
        if (type == SqlType::Integer && c.type == SMDTABLE_CELL_NUMBER &&
            smdquery::isWholeNumber(c.number)) {
            return checked(PyLong_FromLongLong(static_cast<long long>(c.number)));
        }
        if (type == SqlType::Date && c.type == SMDTABLE_CELL_DATE && c.date.valid != 0) {
            // Ten characters, as in 2024-03-05, and one byte more; only the ten go into the
            // string.
            char text[11];
            smdquery::isoDate(c.date, text);
            return newText(text, 10);
        }
        if (type == SqlType::Time && c.type == SMDTABLE_CELL_TIME && c.time.valid != 0) {
            // Eight characters, as in 12:34:56, so fractions of a second do not appear here,
            // unlike in the Python mode.
            char text[9];
            smdquery::isoTime(c.time, text);
            return newText(text, 8);
        }
        return newFloat(RowBuffer::number(c));
    }

    PyObject* cell(size_t i, const RowBuffer::Cell& c) {
        const bool stored = c.type == SMDTABLE_CELL_NULL || c.type == SMDTABLE_CELL_TEXT ||
                            c.type == SMDTABLE_CELL_RAW;
        if (!stored && values_ == Values::Python) return pythonValue(i, c);
        if (!stored && values_ == Values::Sql) return sqlValue(i, c);
        return smdpy::storedValue(rows_, c, Py_None);
    }

    py::object row(const RowBuffer::Cell* cells) {
        const size_t n = kinds_.size();
        py::tuple tuple(n);
        for (size_t i = 0; i < n; ++i) {
            // SET_ITEM takes over the reference without adding one, so cell() must not return a
            // borrowed object. If a cell throws midway, the tuple is released with its remaining
            // slots empty, which Python allows.
            PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(i), cell(i, cells[i]));
        }
        return tuple;
    }

    smdtable* table_ = nullptr;
    std::string path_;      // for messages
    bool codePageChosen_;   // the caller named the code page
    bool advised_ = false;  // about the code page, for this reading to the end
    smdtable_pos start_{};
    bool raw_ = false;
    bool busy_ = false;
    std::vector<int> kinds_;
    std::vector<bool> integers_;  // columns that give int for whole numbers
    // Empty until sqlColumns() has run. The constructor's own pass for integers_ does not fill it.
    std::vector<SqlType> sqlTypes_;
    Values values_ = Values::Python;
    RowBuffer rows_;
};

// bases is one class or a tuple of them. The qualified name makes tracebacks show the public
// package, not _smdfilter. add_object takes a reference of its own, so the pointer returned keeps
// the first one and stays usable in errors.
PyObject* newError(py::module_& m, const char* name, PyObject* bases, const char* doc) {
    const std::string qualified = std::string("smdfilter.") + name;
    PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
    if (cls == nullptr) throw py::error_already_set();
    m.add_object(name, py::handle(cls));
    return cls;
}

// Two base classes; the tuple is the module's for good, like the classes.
PyObject* basesOf(PyObject* a, PyObject* b) { return checked(PyTuple_Pack(2, a, b)); }

}  // namespace

PYBIND11_MODULE(_smdfilter, m) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();

    errors.base = newError(m, "Error", PyExc_Exception,
                           "A table file could not be read; str() says which and why.");
    errors.cantOpen =
        newError(m, "CantOpenError", basesOf(errors.base, PyExc_OSError),
                 "The file is missing, unreadable, a directory or not a regular file.");
    errors.notATable = newError(m, "NotATableError", errors.base,
                                "The file is not a Smart DataBase table file that the filter can "
                                "read; str() says why.");
    errors.encoding = newError(m, "EncodingError", basesOf(errors.base, PyExc_LookupError),
                               "The code page is unknown to iconv.");
    errors.filter = newError(m, "FilterError", errors.base,
                             "The filter library libsmdfilter.so cannot be loaded.");
    errors.read =
        newError(m, "ReadError", basesOf(errors.base, PyExc_OSError), "Reading the file failed.");
    errors.damaged = newError(m, "DamagedError", errors.base,
                              "The data ends early: the file is truncated or damaged. Raised "
                              "after the rows that exist; .warnings lists what is wrong.");
    errors.usage = newError(m, "UsageError", basesOf(errors.base, PyExc_ValueError),
                            "A position that is not from tell() or belongs to another file.");

    errors.codePage = newError(m, "CodePageWarning", PyExc_UserWarning,
                               "The text was most likely read in the wrong code page: bytes "
                               "that do not decode in it, or UTF-8 read as the default cp437.");

    m.attr("table_library_version") = smdtable_version();
    // The naming rules of query/, as smdcat applies them.
    m.attr("default_encoding") = smdquery::kDefaultCodePage;
    m.def(
        "_table_name",
        [](const py::bytes& path, const std::string& names) {
            return smdquery::tableName(std::string(path), std::string::npos, nameStyle(names));
        },
        py::arg("path"), py::arg("names") = "asis",
        "The table an input goes into: smdcat --sqlite's name for it (--names NAMES).");
    m.attr("name_styles") = py::tuple(py::cast(std::vector<std::string>(
        std::begin(smdquery::kNameStyleNames), std::end(smdquery::kNameStyleNames))));
    m.def(
        "_quote_identifier",
        [](const std::string& name) { return smdquery::quoteIdentifier(name); }, py::arg("name"),
        "\"name\" with inner quotes doubled.");

    py::class_<Reader>(m, "_Reader")
        .def(py::init<const py::bytes&, std::string, const std::string&, bool, bool>(),
             py::arg("path"), py::arg("display"), py::arg("encoding"), py::arg("raw"),
             py::arg("integers"))
        .def("__next__", &Reader::next)
        .def("tell", &Reader::tell, "The position of the row that iteration gives next (bytes).")
        .def("seek", &Reader::seek, py::arg("position"),
             "Goes to a position from tell() of a reader of the same file.")
        .def("close", &Reader::close, "Closes the file; closing twice is harmless.")
        .def_property_readonly("closed", &Reader::closed)
        .def("_columns", &Reader::columns)
        .def_property_readonly("info", &Reader::info, "What the file says about itself (a dict).")
        .def_property_readonly("encoding", &Reader::encoding,
                               "The code page that the text is read in: the one given, or "
                               "the guess of 'auto'.")
        .def_property_readonly("encoding_detected", &Reader::encodingDetected,
                               "True when 'auto' guessed the code page from the text.")
        .def_property_readonly("warnings", &Reader::warnings,
                               "What is wrong with the file: header warnings after the open, "
                               "the others once the end is reached.")
        .def("_sql_names", &Reader::sqlNames)
        .def("_sql_columns", &Reader::sqlColumns, py::arg("names") = "asis")
        .def("_use_values", &Reader::useValues)
        .def("_frame_columns", &Reader::frameColumns, py::arg("text_null"),
             py::arg("keep_damaged") = false)
        .def("_to_sqlite",
             [](Reader& r, std::string database, std::string table, bool append,
                std::string sourceColumn, const py::bytes& path, std::string ledger,
                bool reloadChanged, const std::string& names) {
                 const std::string file = path;
                 return r.toSqlite({std::move(database),
                                    std::move(table),
                                    append,
                                    std::move(sourceColumn),
                                    smdquery::utf8FileName(file),
                                    file,
                                    std::move(ledger),
                                    reloadChanged,
                                    nameStyle(names),
                                    {}});
             })
#ifdef SMDPY_POSTGRES
        .def("_to_postgres",
             [](Reader& r, std::string conninfo, std::string table, bool append,
                std::string sourceColumn, const py::bytes& path, std::string ledger,
                bool reloadChanged, const std::string& names, std::string asIsTable) {
                 // The file's name as smdcat writes it into a source column
                 // and the ledger, so that both know the same file.
                 const std::string file = path;
                 return r.toPostgres({std::move(conninfo), std::move(table), append,
                                      std::move(sourceColumn), smdquery::utf8FileName(file), file,
                                      std::move(ledger), reloadChanged, nameStyle(names),
                                      std::move(asIsTable)});
             })
#endif
        ;
    m.attr("default_ledger") = smdquery::ledger::kDefaultTable;
    m.attr("has_postgres") =
#ifdef SMDPY_POSTGRES
        true;
#else
        false;
#endif
}
