// SPDX-License-Identifier: MIT
// The smd module: a read-only virtual table over one table file.
//
// Connecting opens the file, takes its columns and, unless raw=1, reads it
// once to the end to decide the column types (query/column_types.h); that
// pass also saves the positions of the index. Every cursor has a handle of
// its own on the file (the last one closed is kept for the next, in the
// process's small cache of open files, handle_cache.h) and streams: one
// record is held at a time.
//
// Plans (xBestIndex): rowid = N reads from the saved position nearest below
// N, at most PositionIndex::kEvery - 1 rows before it; rowid > N (>=) starts
// there too; rowid < N (<=) ends the scan after N; ORDER BY rowid is the
// order of every scan. Every other constraint is left to SQLite. Constraints
// are never omitted: SQLite checks them again on the rows given, so a value
// of any type narrows the scan only where that is certainly right.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "column_types.h"
#include "handle_cache.h"
#include "modules.h"
#include "position_index.h"
#include "table_source.h"

namespace smdsqlite {

namespace {

using smdquery::SqlType;

constexpr int64_t kNoRow = std::numeric_limits<int64_t>::max();

struct Vtab : sqlite3_vtab {
    Vtab() : sqlite3_vtab{} {}
    ~Vtab() { HandleCache::shared().forget(this); }
    Vtab(const Vtab&) = delete;
    Vtab& operator=(const Vtab&) = delete;

    std::string name;  // the virtual table's name, for messages
    TableArgs args;
    std::vector<int> kinds;  // of the columns, to tell a changed file
    std::vector<SqlType> types;
    PositionIndex index;
    int64_t declaredRows = 0;
    std::string unavailable;  // set when a reconnect could not read the file
};

struct Cursor : sqlite3_vtab_cursor {
    Cursor() : sqlite3_vtab_cursor{} {}

    Vtab* table() const { return static_cast<Vtab*>(pVtab); }

    Reading reading;
    int64_t row = -1;  // the current row
    int64_t last = kNoRow;
    bool eof = true;
};

// Plan bits: which rowid constraints xFilter receives, in this order.
enum : int { kPlanEq = 1, kPlanGt = 2, kPlanGe = 4, kPlanLt = 8, kPlanLe = 16 };

int fail(sqlite3_vtab* vtab, const std::string& text, int code = SQLITE_ERROR) {
    setError(vtab, text);
    return code;
}

// The CREATE TABLE statement that declares the columns.
std::string schemaOf(smdtable* table, const std::vector<SqlType>& types) {
    const std::vector<std::string> names = smdquery::sqlColumnNames(table);
    std::string sql = "CREATE TABLE x(";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += smdquery::quoteIdentifier(names[i]);
        if (types[i] != SqlType::None) {
            sql += ' ';
            sql += smdquery::sqlTypeName(types[i]);
        }
    }
    return sql + ")";
}

std::vector<int> kindsOf(smdtable* table) {
    const int count = smdtable_column_count(table);
    std::vector<int> kinds;
    kinds.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int i = 0; i < count; ++i) kinds.push_back(smdtable_column(table, i)->kind);
    return kinds;
}

// The first pass: the column types, and the positions on the way.
bool typeColumns(Vtab* v, smdtable* table, std::string* error) {
    smdquery::ColumnTyper typer(table, v->args.raw);
    if (!v->args.raw) {
        for (int64_t row = 0;; ++row) {
            v->index.beforeRead(table, row);
            const int rc = smdtable_next(table);
            if (rc == SMDTABLE_DONE) {
                v->index.atEnd(table, row);
                break;
            }
            if (rc != SMDTABLE_ROW) {
                *error = fileMessage(v->args.file, smdtable_errmsg(table));
                return false;
            }
            typer.addRow(table);
        }
    }
    v->types = typer.types();
    return true;
}

int connectTable(sqlite3* db, int argc, const char* const* argv, sqlite3_vtab** out, char** err,
                 bool creating) {
    auto v = std::make_unique<Vtab>();
    v->name = argv[2];
    std::string error;
    if (!parseTableArgs(argc, argv, &v->args, &error)) {
        *err = sqlite3_mprintf("smd: %s", error.c_str());
        return SQLITE_ERROR;
    }
    // A table that was made when its file could be read still connects when
    // it cannot: declared with a stand-in column, it can be dropped, and
    // reading it gives the message.
    const auto failure = [&](const std::string& message) {
        if (creating) {
            *err = sqlite3_mprintf("%s", message.c_str());
            return SQLITE_ERROR;
        }
        v->unavailable = message;
        const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(smd_unavailable)");
        if (rc == SQLITE_OK) *out = v.release();
        return rc;
    };
    smdtable* table = openTable(v->args, &error);
    if (table == nullptr) return failure(error);
    struct Closer {
        smdtable* t;
        ~Closer() { smdtable_close(t); }
    } closer{table};
    if (smdtable_column_count(table) == 0) {
        return failure(fileMessage(v->args.file, "the table has no columns"));
    }
    v->kinds = kindsOf(table);
    v->declaredRows = smdtable_info(table)->records_readable;
    if (!typeColumns(v.get(), table, &error)) return failure(error);
    const int rc = sqlite3_declare_vtab(db, schemaOf(table, v->types).c_str());
    if (rc != SQLITE_OK) return rc;
    *out = v.release();
    return SQLITE_OK;
}

int xCreate(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
    try {
        return connectTable(db, argc, argv, out, err, true);
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
}

int xConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** out,
             char** err) {
    try {
        return connectTable(db, argc, argv, out, err, false);
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
}

int xDisconnect(sqlite3_vtab* vtab) {
    delete static_cast<Vtab*>(vtab);
    return SQLITE_OK;
}

bool isRowidOp(const sqlite3_index_info::sqlite3_index_constraint& c, unsigned char op) {
    return c.usable && c.iColumn == -1 && c.op == op;
}

int xBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    const Vtab* v = static_cast<Vtab*>(vtab);
    const double rows =
        static_cast<double>(v->index.rows() >= 0 ? v->index.rows() : v->declaredRows);
    struct Offer {
        unsigned char op;
        int bit;
    };
    static constexpr Offer kOffers[] = {{SQLITE_INDEX_CONSTRAINT_EQ, kPlanEq},
                                        {SQLITE_INDEX_CONSTRAINT_GT, kPlanGt},
                                        {SQLITE_INDEX_CONSTRAINT_GE, kPlanGe},
                                        {SQLITE_INDEX_CONSTRAINT_LT, kPlanLt},
                                        {SQLITE_INDEX_CONSTRAINT_LE, kPlanLe}};
    int plan = 0;
    int arg = 0;
    for (const Offer& offer : kOffers) {
        // An equality makes the bounds needless; one lower and one upper bound.
        if ((plan & kPlanEq) != 0) break;
        if (offer.bit == kPlanGe && (plan & kPlanGt) != 0) continue;
        if (offer.bit == kPlanLe && (plan & kPlanLt) != 0) continue;
        for (int i = 0; i < info->nConstraint; ++i) {
            if (!isRowidOp(info->aConstraint[i], offer.op)) continue;
            plan |= offer.bit;
            info->aConstraintUsage[i].argvIndex = ++arg;
            break;
        }
    }
    info->idxNum = plan;
    if ((plan & kPlanEq) != 0) {
        info->estimatedRows = 1;
        // Reading from the saved position below: half the gap on average.
        const double half = static_cast<double>(PositionIndex::kEvery) / 2;
        info->estimatedCost = (rows < half ? rows : half) + 1;
        info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    } else {
        const bool lower = (plan & (kPlanGt | kPlanGe)) != 0;
        const bool upper = (plan & (kPlanLt | kPlanLe)) != 0;
        const double share = lower && upper ? 0.25 : lower || upper ? 0.5 : 1.0;
        info->estimatedRows = static_cast<sqlite3_int64>(rows * share) + 1;
        info->estimatedCost = rows * share + 10;
    }
    if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == -1 && !info->aOrderBy[0].desc) {
        info->orderByConsumed = 1;
    }
    return SQLITE_OK;
}

// Opens the file for a cursor, or takes the one kept open when the name
// still names that file; false with the message in *error.
bool openReading(Vtab* v, Reading* r, std::string* error) {
    const FileStamp stamp = stampOf(v->args.file);
    Reading spare = HandleCache::shared().take(v);
    if (spare.handle != nullptr && spare.stamp == stamp && stamp.size >= 0) {
        *r = spare;
        return true;
    }
    smdtable_close(spare.handle);
    smdtable* handle = openTable(v->args, error);
    if (handle == nullptr) return false;
    if (kindsOf(handle) != v->kinds) {
        smdtable_close(handle);
        *error = fileMessage(v->args.file,
                             "its columns have changed since the table was connected; open the "
                             "database again");
        return false;
    }
    r->handle = handle;
    smdtable_tell(handle, &r->start);
    r->nextRow = 0;
    r->stamp = stamp;
    return true;
}

int xOpen(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out) {
    Vtab* v = static_cast<Vtab*>(vtab);
    if (!v->unavailable.empty()) {
        return fail(vtab, v->unavailable + " (DROP TABLE " + smdquery::quoteIdentifier(v->name) +
                              " still works)");
    }
    try {
        // The file is opened by the first xFilter: SQLite opens the cursors
        // of a statement's every table before it reads any of them.
        *out = std::make_unique<Cursor>().release();
        return SQLITE_OK;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
}

// Gives the cursor's file to the cache of open files; the next xFilter
// takes it back if it is still kept.
void keepReading(Cursor* c) {
    if (c->reading.handle == nullptr) return;
    HandleCache::shared().keep(c->table(), c->reading);
    c->reading.handle = nullptr;
}

int xClose(sqlite3_vtab_cursor* cursor) {
    Cursor* c = static_cast<Cursor*>(cursor);
    keepReading(c);
    delete c;
    return SQLITE_OK;
}

// A scan that has ended holds no file, so that a statement over many tables
// one after another (a UNION ALL of them) holds only the ones it is reading.
int endedScanKeepsNoFile(Cursor* c, int rc) {
    if (rc == SQLITE_OK && c->eof) keepReading(c);
    return rc;
}

// A failed reading leaves the handle failed; the cursor opens the file again
// at its next xFilter.
int failReading(Cursor* c, const std::string& what, int code) {
    c->eof = true;
    smdtable_close(c->reading.handle);
    c->reading.handle = nullptr;
    return fail(c->pVtab, fileMessage(c->table()->args.file, what), code);
}

int readNext(Cursor* c) {
    Vtab* v = c->table();
    v->index.beforeRead(c->reading.handle, c->reading.nextRow);
    const int rc = smdtable_next(c->reading.handle);
    if (rc == SMDTABLE_ROW) {
        c->row = c->reading.nextRow++;
        return SQLITE_OK;
    }
    c->eof = true;
    if (rc == SMDTABLE_DONE) {
        v->index.atEnd(c->reading.handle, c->reading.nextRow);
        // A damaged file: its rows have been given; the statement fails so
        // that nothing built from them is committed.
        if (smdtable_warning_flags(c->reading.handle) != 0) {
            return fail(c->pVtab, fileMessage(v->args.file, warningsOf(c->reading.handle)));
        }
        return SQLITE_OK;
    }
    return failReading(c, smdtable_errmsg(c->reading.handle),
                       rc == SMDTABLE_NOMEM ? SQLITE_NOMEM : SQLITE_ERROR);
}

// Makes `target` the current row (or ends the scan when the data ends first).
int goTo(Cursor* c, int64_t target) {
    Vtab* v = c->table();
    int64_t at = 0;
    const smdtable_pos* saved = v->index.nearest(target, &at);
    if (c->reading.nextRow < at || c->reading.nextRow > target) {
        int rc = smdtable_seek(c->reading.handle, saved != nullptr ? saved : &c->reading.start);
        if (rc == SMDTABLE_MISUSE && saved != nullptr) {
            // The file is not the one whose positions were saved.
            v->index.clear();
            at = 0;
            rc = smdtable_seek(c->reading.handle, &c->reading.start);
        }
        if (rc != SMDTABLE_OK)
            return failReading(c, smdtable_errmsg(c->reading.handle), SQLITE_ERROR);
        c->reading.nextRow = saved != nullptr ? at : 0;
    }
    c->eof = false;
    while (c->reading.nextRow < target) {
        const int rc = readNext(c);
        if (rc != SQLITE_OK || c->eof) return rc;
    }
    return readNext(c);
}

// The rows that a rowid constraint allows, as 0-based rows [*first, *last];
// a value that is no number leaves them as they are.
void narrow(int bit, sqlite3_value* value, int64_t* first, int64_t* last) {
    const int type = sqlite3_value_numeric_type(value);
    if (type == SQLITE_NULL) {  // compares true with nothing
        *first = kNoRow;
        return;
    }
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return;
    // Rowids are 1 to 65535: clamping far values changes no answer.
    const double limit = 1e15;
    double x = sqlite3_value_double(value);
    if (type == SQLITE_INTEGER) x = static_cast<double>(sqlite3_value_int64(value));
    x = x < -limit ? -limit : x > limit ? limit : x;
    // Bounds on the rowid, then rows = rowid - 1.
    double lo = -limit, hi = limit;
    switch (bit) {
        case kPlanEq:
            if (x != std::floor(x)) {
                *first = kNoRow;
                return;
            }
            lo = hi = x;
            break;
        case kPlanGt:
            lo = std::floor(x) + 1;
            break;
        case kPlanGe:
            lo = std::ceil(x);
            break;
        case kPlanLt:
            hi = std::ceil(x) - 1;
            break;
        case kPlanLe:
            hi = std::floor(x);
            break;
        default:
            return;
    }
    const auto lowRow = static_cast<int64_t>(lo) - 1;
    const auto highRow = static_cast<int64_t>(hi) - 1;
    if (lowRow > *first) *first = lowRow;
    if (highRow < *last) *last = highRow;
}

int xFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
    Cursor* c = static_cast<Cursor*>(cursor);
    try {
        if (c->reading.handle == nullptr) {
            std::string error;
            if (!openReading(c->table(), &c->reading, &error)) {
                c->eof = true;
                return fail(cursor->pVtab, error);
            }
        }
        int64_t first = 0, last = kNoRow;
        int arg = 0;
        for (const int bit : {kPlanEq, kPlanGt, kPlanGe, kPlanLt, kPlanLe}) {
            if ((plan & bit) != 0 && arg < argc) narrow(bit, argv[arg++], &first, &last);
        }
        if (first < 0) first = 0;
        c->last = last;
        c->row = -1;
        if (first > last) {
            c->eof = true;
            return endedScanKeepsNoFile(c, SQLITE_OK);
        }
        return endedScanKeepsNoFile(c, goTo(c, first));
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
}

int xNext(sqlite3_vtab_cursor* cursor) {
    Cursor* c = static_cast<Cursor*>(cursor);
    if (c->row >= c->last) {
        c->eof = true;
        keepReading(c);
        return SQLITE_OK;
    }
    try {
        return endedScanKeepsNoFile(c, readNext(c));
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
}

int xEof(sqlite3_vtab_cursor* cursor) { return static_cast<Cursor*>(cursor)->eof ? 1 : 0; }

void resultEightBytes(sqlite3_context* ctx, smdtable* t, int i, SqlType type) {
    switch (type) {
        case SqlType::Integer: {
            const double v = smdtable_cell_number(t, i);
            if (smdquery::isWholeNumber(v)) {
                sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(v));
                return;
            }
            break;
        }
        case SqlType::Date: {
            smdtable_date d;
            if (smdtable_cell_date(t, i, &d) != 0 && d.valid != 0) {
                char text[11];
                smdquery::isoDate(d, text);
                sqlite3_result_text(ctx, text, 10, SQLITE_TRANSIENT);
                return;
            }
            break;
        }
        case SqlType::Time: {
            smdtable_time tm;
            if (smdtable_cell_time(t, i, &tm) != 0 && tm.valid != 0) {
                char text[9];
                smdquery::isoTime(tm, text);
                sqlite3_result_text(ctx, text, 8, SQLITE_TRANSIENT);
                return;
            }
            break;
        }
        default:
            break;
    }
    // REAL, and a value that its column's type does not fit (the file
    // changed after the types were decided): the number as stored. SQLite
    // makes NaN a NULL.
    sqlite3_result_double(ctx, smdtable_cell_number(t, i));
}

int xColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* ctx, int i) {
    Cursor* c = static_cast<Cursor*>(cursor);
    const Vtab* v = c->table();
    if (c->reading.handle == nullptr || i < 0 || static_cast<size_t>(i) >= v->types.size()) {
        sqlite3_result_null(ctx);
        return SQLITE_OK;
    }
    switch (smdtable_cell_type(c->reading.handle, i)) {
        case SMDTABLE_CELL_TEXT: {
            size_t length = 0;
            const char* text = smdtable_cell_text(c->reading.handle, i, &length);
            sqlite3_result_text64(ctx, text, length, SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        case SMDTABLE_CELL_NUMBER:
        case SMDTABLE_CELL_DATE:
        case SMDTABLE_CELL_TIME:
            resultEightBytes(ctx, c->reading.handle, i, v->types[static_cast<size_t>(i)]);
            break;
        case SMDTABLE_CELL_RAW:
            sqlite3_result_blob(ctx, smdtable_cell_raw(c->reading.handle, i), 8, SQLITE_TRANSIENT);
            break;
        default:
            sqlite3_result_null(ctx);
            break;
    }
    return SQLITE_OK;
}

int xRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
    *rowid = static_cast<Cursor*>(cursor)->row + 1;
    return SQLITE_OK;
}

int xUpdate(sqlite3_vtab* vtab, int, sqlite3_value**, sqlite3_int64*) {
    const Vtab* v = static_cast<Vtab*>(vtab);
    const std::string name = smdquery::quoteIdentifier(v->name);
    return fail(vtab,
                "smd: " + name + " is read-only: it reads " + v->args.file +
                    "; to change the rows, copy them: CREATE TABLE copy AS SELECT * FROM " + name,
                SQLITE_READONLY);
}

int xRename(sqlite3_vtab* vtab, const char* name) {
    static_cast<Vtab*>(vtab)->name = name;
    return SQLITE_OK;
}

}  // namespace

const sqlite3_module kTableModule = {
    /* iVersion */ 1,
    /* xCreate */ xCreate,
    /* xConnect */ xConnect,
    /* xBestIndex */ xBestIndex,
    /* xDisconnect */ xDisconnect,
    /* xDestroy */ xDisconnect,
    /* xOpen */ xOpen,
    /* xClose */ xClose,
    /* xFilter */ xFilter,
    /* xNext */ xNext,
    /* xEof */ xEof,
    /* xColumn */ xColumn,
    /* xRowid */ xRowid,
    /* xUpdate */ xUpdate,
    /* xBegin */ nullptr,
    /* xSync */ nullptr,
    /* xCommit */ nullptr,
    /* xRollback */ nullptr,
    /* xFindFunction */ nullptr,
    /* xRename */ xRename,
    /* xSavepoint */ nullptr,
    /* xRelease */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

}  // namespace smdsqlite
