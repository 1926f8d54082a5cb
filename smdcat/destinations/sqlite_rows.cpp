// SPDX-License-Identifier: MIT
#include "destinations/sqlite_rows.h"

#include <sqlite3.h>

#include <charconv>
#include <cstring>
#include <new>

#include "formats/format_sql.h"
#include "formats/values.h"

namespace smdcat {

namespace {

using smdquery::SqlType;

// A value's tag is SQLite's type code; INTEGER and REAL carry 8 bytes, TEXT
// and BLOB their length (8 bytes) and their bytes. Written at out, which has
// room; each returns the end of what it wrote.
constexpr size_t kTagged = 1 + 8;

template <typename T>
char* put(char* out, int tag, T v) {
    static_assert(sizeof v == 8);
    *out = static_cast<char>(tag);
    std::memcpy(out + 1, &v, sizeof v);
    return out + kTagged;
}

char* putBytes(char* out, int tag, const void* data, size_t size) {
    out = put<uint64_t>(out, tag, size);
    if (size > 0) std::memcpy(out, data, size);
    return out + size;
}

// The most that a row of these cells takes: a cell of 8 bytes may become the
// text of a date or time.
size_t roomFor(std::span<const Cell> cells) {
    size_t room = 0;
    for (const Cell& c : cells) {
        room += kTagged + (c.type == CellType::Text ? c.text.size() : values::kMaxValueChars);
    }
    return room;
}

}  // namespace

void SqliteRows::start(std::span<const SqlType> types, uint32_t origin) {
    types_.assign(types.begin(), types.end());
    origin_ = origin;
    clear();
}

void SqliteRows::add(std::span<const Cell> cells) {
    const size_t start = bytes_.size();
    bytes_.resize(start + roomFor(cells));
    char* out = bytes_.data() + start;
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        const SqlType type = i < types_.size() ? types_[i] : SqlType::Text;
        char text[values::kMaxValueChars];
        if (c.type == CellType::Null) {
            *out++ = static_cast<char>(SQLITE_NULL);
        } else if (c.type == CellType::Text) {
            out = putBytes(out, SQLITE_TEXT, c.text.data(), c.text.size());
        } else if (type == SqlType::Blob) {
            out = putBytes(out, SQLITE_BLOB, c.raw.data(), c.raw.size());
        } else if (type == SqlType::Integer) {
            out = put(out, SQLITE_INTEGER, static_cast<int64_t>(c.number()));
        } else if (type == SqlType::Real) {
            out = put(out, SQLITE_FLOAT, c.number());
        } else if (const size_t n = isoText(c, type, origin_, text); n > 0) {
            out = putBytes(out, SQLITE_TEXT, text, n);
        } else {
            out = put(out, SQLITE_FLOAT, c.number());
        }
    }
    bytes_.resize(static_cast<size_t>(out - bytes_.data()));
    ++count_;
}

std::string sqliteRowsTableSql(size_t columns) {
    const std::string n = std::to_string(columns);
    return "CREATE VIRTUAL TABLE IF NOT EXISTS temp.smdcat_rows_" + n + " USING smdcat_rows(" + n +
           ")";
}

std::string sqliteRowsFrom(size_t columns) {
    return " FROM temp.smdcat_rows_" + std::to_string(columns) + " WHERE batch = ?1";
}

namespace {

struct RowsTable {
    sqlite3_vtab base{};
    size_t columns = 0;
};

struct RowsCursor {
    sqlite3_vtab_cursor base{};
    SqliteRowBatch* batch = nullptr;
    const char* next = nullptr;  // the row after the current one
    const char* end = nullptr;
    std::vector<const char*> values;  // the current row's values, at their tags
    bool eof = true;
};

int damaged(RowsCursor* c) {
    sqlite3_vtab* table = c->base.pVtab;
    sqlite3_free(table->zErrMsg);
    table->zErrMsg = sqlite3_mprintf("the rows kept for the import are damaged");
    return SQLITE_CORRUPT_VTAB;
}

// The length of the value at p (its tag and bytes), 0 when it does not fit
// before end or is not one.
size_t valueLength(const char* p, const char* end) {
    const size_t left = static_cast<size_t>(end - p);
    if (left < 1) return 0;
    switch (static_cast<int>(static_cast<unsigned char>(*p))) {
        case SQLITE_NULL:
            return 1;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return left >= 9 ? 9 : 0;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            uint64_t n = 0;
            if (left < 9) return 0;
            std::memcpy(&n, p + 1, sizeof n);
            return n <= left - 9 ? static_cast<size_t>(9 + n) : 0;
        }
        default:
            return 0;
    }
}

// Moves the cursor onto the next row of its batch, or past the last.
int advance(RowsCursor* c) {
    SqliteRowBatch* b = c->batch;
    c->eof = b == nullptr || b->taken >= b->count;
    if (c->eof) return SQLITE_OK;
    const char* p = c->next;
    for (const char*& value : c->values) {
        const size_t n = valueLength(p, c->end);
        if (n == 0) return damaged(c);
        value = p;
        p += n;
    }
    c->next = p;
    ++b->taken;
    return SQLITE_OK;
}

int rowsConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** out,
                char** error) {
    size_t columns = 0;
    const char* arg = argc == 4 ? argv[3] : "";
    const char* argEnd = arg + std::strlen(arg);
    const auto [rest, ec] = std::from_chars(arg, argEnd, columns);
    if (ec != std::errc() || rest != argEnd || columns == 0 || columns > 32767) {
        *error = sqlite3_mprintf("smdcat_rows takes the number of columns");
        return SQLITE_ERROR;
    }
    std::string schema = "CREATE TABLE x(";
    for (size_t i = 0; i < columns; ++i) schema += "c" + std::to_string(i) + ", ";
    schema += "batch HIDDEN)";
    const int rc = sqlite3_declare_vtab(db, schema.c_str());
    if (rc != SQLITE_OK) return rc;
    auto* table = new (std::nothrow) RowsTable;
    if (table == nullptr) return SQLITE_NOMEM;
    table->columns = columns;
    *out = &table->base;
    return SQLITE_OK;
}

int rowsCreate(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out,
               char** error) {
    try {
        return rowsConnect(db, aux, argc, argv, out, error);
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
}

// Only a scan of one batch, the one bound to batch = ?.
int rowsBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    const auto* table = reinterpret_cast<RowsTable*>(vtab);
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.usable && c.iColumn == static_cast<int>(table->columns) &&
            c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 1;
            info->estimatedCost = 1;
            return SQLITE_OK;
        }
    }
    return SQLITE_CONSTRAINT;
}

int rowsDisconnect(sqlite3_vtab* vtab) {
    delete reinterpret_cast<RowsTable*>(vtab);
    return SQLITE_OK;
}

int rowsOpen(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out) {
    auto* c = new (std::nothrow) RowsCursor;
    if (c == nullptr) return SQLITE_NOMEM;
    try {
        c->values.resize(reinterpret_cast<RowsTable*>(vtab)->columns);
    } catch (const std::bad_alloc&) {
        delete c;
        return SQLITE_NOMEM;
    }
    *out = &c->base;
    return SQLITE_OK;
}

int rowsClose(sqlite3_vtab_cursor* cursor) {
    delete reinterpret_cast<RowsCursor*>(cursor);
    return SQLITE_OK;
}

int rowsFilter(sqlite3_vtab_cursor* cursor, int, const char*, int argc, sqlite3_value** argv) {
    auto* c = reinterpret_cast<RowsCursor*>(cursor);
    c->batch =
        argc == 1 ? static_cast<SqliteRowBatch*>(sqlite3_value_pointer(argv[0], kSqliteRowsPointer))
                  : nullptr;
    if (c->batch != nullptr && c->batch->columns != c->values.size()) c->batch = nullptr;
    if (c->batch == nullptr) return SQLITE_OK;
    c->batch->taken = 0;
    c->next = c->batch->bytes.data();
    c->end = c->next + c->batch->bytes.size();
    return advance(c);
}

int rowsNext(sqlite3_vtab_cursor* cursor) { return advance(reinterpret_cast<RowsCursor*>(cursor)); }

int rowsEof(sqlite3_vtab_cursor* cursor) {
    return reinterpret_cast<RowsCursor*>(cursor)->eof ? 1 : 0;
}

int rowsColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* ctx, int i) {
    const auto* c = reinterpret_cast<RowsCursor*>(cursor);
    if (i < 0 || static_cast<size_t>(i) >= c->values.size()) return SQLITE_OK;  // batch: NULL
    const char* p = c->values[static_cast<size_t>(i)];
    const int tag = static_cast<unsigned char>(*p);
    uint64_t n = 0;
    if (tag != SQLITE_NULL) std::memcpy(&n, p + 1, sizeof n);
    switch (tag) {
        case SQLITE_INTEGER: {
            int64_t v;
            std::memcpy(&v, p + 1, sizeof v);
            sqlite3_result_int64(ctx, v);
            break;
        }
        case SQLITE_FLOAT: {
            double v;
            std::memcpy(&v, p + 1, sizeof v);
            sqlite3_result_double(ctx, v);
            break;
        }
        case SQLITE_TEXT:
            sqlite3_result_text64(ctx, p + 9, n, SQLITE_STATIC, SQLITE_UTF8);
            break;
        case SQLITE_BLOB:
            sqlite3_result_blob64(ctx, p + 9, n, SQLITE_STATIC);
            break;
        default:
            break;  // NULL
    }
    return SQLITE_OK;
}

int rowsRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
    const auto* c = reinterpret_cast<RowsCursor*>(cursor);
    *rowid = c->batch != nullptr ? static_cast<sqlite3_int64>(c->batch->taken) : 0;
    return SQLITE_OK;
}

sqlite3_module rowsModule() {
    sqlite3_module m{};
    m.xCreate = rowsCreate;
    m.xConnect = rowsCreate;
    m.xBestIndex = rowsBestIndex;
    m.xDisconnect = rowsDisconnect;
    m.xDestroy = rowsDisconnect;
    m.xOpen = rowsOpen;
    m.xClose = rowsClose;
    m.xFilter = rowsFilter;
    m.xNext = rowsNext;
    m.xEof = rowsEof;
    m.xColumn = rowsColumn;
    m.xRowid = rowsRowid;
    return m;
}

const sqlite3_module kRowsModule = rowsModule();

}  // namespace

int registerSqliteRowsModule(sqlite3* db) {
    return sqlite3_create_module(db, "smdcat_rows", &kRowsModule, nullptr);
}

}  // namespace smdcat
