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

// Copies the 8 bytes unchanged, so an int64_t or a double comes back exactly when rowsColumn
// copies them out again.
template <typename T>
uint64_t bitsOf(T v) {
    static_assert(sizeof v == 8);
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    return bits;
}

// Writes the value in the machine's own byte order; SqliteRowBatch::read copies it back the same
// way, so both must run with the same order.
template <typename T>
void putValue(OutputBuffer& out, T v) {
    char bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    out.write(std::string_view(bytes, sizeof v));
}

}  // namespace

// clear() empties only the rows, so the types and the origin set here hold for each later batch
// until the next start().
void SqliteRows::start(std::span<const SqlType> types, uint32_t origin) {
    types_.assign(types.begin(), types.end());
    origin_ = origin;
    clear();
}

void SqliteRows::add(std::span<const Cell> cells) {
    const auto bytes = [this](const void* data, size_t size) {
        // The offset has to be taken before the append: with 10 bytes in texts_, a text of 3 bytes
        // gets offset 10 and length 3. An offset of more than 32 bits would run into the length.
        const uint64_t place = texts_.size() | static_cast<uint64_t>(size) << 32;
        texts_.append(static_cast<const char*>(data), size);
        return place;
    };
    // valueTypes_ holds one byte per value, so its size is the number of values so far and the
    // index of this row's first.
    const size_t start = valueTypes_.size();
    values_.resize((start + cells.size()) * SqliteRowBatch::kValueBytes);
    valueTypes_.resize(start + cells.size());
    // The pointers are taken after both resizes, which may move the buffers. The appends to texts_
    // in the loop do not touch these two.
    char* value = values_.data() + start * SqliteRowBatch::kValueBytes;
    char* typeOut = valueTypes_.data() + start;
    for (size_t i = 0; i < cells.size(); ++i, value += SqliteRowBatch::kValueBytes) {
        const Cell& c = cells[i];
        const SqlType type = i < types_.size() ? types_[i] : SqlType::Text;
        char text[values::kMaxValueChars];
        int stored = SQLITE_FLOAT;
        uint64_t bits = 0;
        if (c.type == CellType::Null) {
            // The 8 bytes stay 0 and only keep the place: rowsColumn returns before it looks at
            // them.
            stored = SQLITE_NULL;
        } else if (c.type == CellType::Text) {
            stored = SQLITE_TEXT;
            bits = bytes(c.text.data(), c.text.size());
        } else if (type == SqlType::Blob) {
            stored = SQLITE_BLOB;
            bits = bytes(c.raw.data(), c.raw.size());
        } else if (type == SqlType::Integer && smdquery::isWholeNumber(c.number())) {
            // Another value (of a file changed since its types were decided)
            // goes as the REAL it is, never cut.
            stored = SQLITE_INTEGER;
            bits = bitsOf(static_cast<int64_t>(c.number()));
        } else if (const size_t n = type == SqlType::Real ? 0 : isoText(c, type, origin_, text);
                   n > 0) {
            stored = SQLITE_TEXT;
            bits = bytes(text, n);
        } else {
            bits = bitsOf(c.number());
        }
        typeOut[i] = static_cast<char>(stored);
        std::memcpy(value, &bits, sizeof bits);
    }
    ++count_;
}

// count, then the values, their types and the texts.
void SqliteRows::record(OutputBuffer& out, char tag) const {
    // The length counts the tag and what follows, not its own 8 bytes. One row of two columns with
    // 3 bytes of text gives 1 + 8 + 16 + 2 + 3 = 30.
    putValue<uint64_t>(out,
                       1 + sizeof(uint64_t) + values_.size() + valueTypes_.size() + texts_.size());
    out.put(tag);
    putValue<uint64_t>(out, count_);
    out.write(values_);
    out.write(valueTypes_);
    out.write(texts_);
}

// The batch only views recorded, which must stay in place and unchanged until the insert is over.
// Where the texts lie is not checked here but by rowsColumn, value by value.
std::optional<SqliteRowBatch> SqliteRowBatch::read(std::string_view recorded, size_t columns) {
    uint64_t count = 0;
    if (recorded.size() < sizeof count || columns == 0) return std::nullopt;
    std::memcpy(&count, recorded.data(), sizeof count);
    recorded.remove_prefix(sizeof count);
    const uint64_t perRow = columns * (kValueBytes + 1);
    // Dividing avoids a product that a damaged count could overflow. With two columns a row takes
    // 18 bytes, so 40 bytes allow at most 2 rows, and the 4 left over are texts.
    if (count > recorded.size() / perRow) return std::nullopt;
    const size_t values = static_cast<size_t>(count * columns);
    SqliteRowBatch batch;
    batch.values = recorded.substr(0, values * kValueBytes);
    batch.types = recorded.substr(values * kValueBytes, values);
    batch.texts = recorded.substr(values * (kValueBytes + 1));
    batch.columns = columns;
    batch.count = count;
    return batch;
}

// The number of columns is part of a table's schema, so each width has a table of its own. It
// lives in temp, which keeps it out of the database file.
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
    // Must stay the first member: SQLite hands back a pointer to it, which is cast to the whole
    // struct. The same holds for RowsCursor.
    sqlite3_vtab base{};
    size_t columns = 0;
};

struct RowsCursor {
    sqlite3_vtab_cursor base{};
    // Not owned: it points at the batch that the caller bound, so the caller sees taken move.
    SqliteRowBatch* batch = nullptr;
    size_t columns = 0;
    bool eof = true;
};

int damaged(sqlite3_vtab* table) {
    // An earlier message is freed first, as SQLite leaves that to the module.
    sqlite3_free(table->zErrMsg);
    table->zErrMsg = sqlite3_mprintf("the rows kept for the import are damaged");
    return SQLITE_CORRUPT_VTAB;
}

// Moves the cursor onto the next row of its batch, or past the last.
void advance(RowsCursor* c) {
    SqliteRowBatch* b = c->batch;
    // taken is the 1-based number of the current row and stops at count. SqliteSink relies on
    // this: a full scan ends with taken equal to count, and a failed one leaves the number of the
    // row it was at.
    c->eof = b == nullptr || b->taken >= b->count;
    if (!c->eof) ++b->taken;
}

int rowsConnect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** out,
                char** error) {
    size_t columns = 0;
    // The first three arguments are the module, database and table names, so the number of columns
    // is the fourth.
    const char* arg = argc == 4 ? argv[3] : "";
    const char* argEnd = arg + std::strlen(arg);
    const auto [rest, ec] = std::from_chars(arg, argEnd, columns);
    if (ec != std::errc() || rest != argEnd || columns == 0 || columns > 32767) {
        *error = sqlite3_mprintf("smdcat_rows takes the number of columns");
        return SQLITE_ERROR;
    }
    std::string schema = "CREATE TABLE x(";
    // For two columns this gives c0, c1 and batch, so the index of batch equals columns. HIDDEN
    // keeps it out of SELECT *.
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

// Building the schema string can throw, and an exception must not pass through SQLite's C code.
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
            // Makes the bound pointer argv[0] of rowsFilter.
            info->aConstraintUsage[i].argvIndex = 1;
            // SQLite need not test the condition again: rowsColumn gives NULL for batch, which
            // would fail the comparison and drop the row.
            info->aConstraintUsage[i].omit = 1;
            info->estimatedCost = 1;
            return SQLITE_OK;
        }
    }
    // Says that this plan cannot work, so a query without batch = ? fails to prepare instead of
    // scanning nothing.
    return SQLITE_CONSTRAINT;
}

int rowsDisconnect(sqlite3_vtab* vtab) {
    delete reinterpret_cast<RowsTable*>(vtab);
    return SQLITE_OK;
}

int rowsOpen(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out) {
    auto* c = new (std::nothrow) RowsCursor;
    if (c == nullptr) return SQLITE_NOMEM;
    c->columns = reinterpret_cast<RowsTable*>(vtab)->columns;
    *out = &c->base;
    return SQLITE_OK;
}

int rowsClose(sqlite3_vtab_cursor* cursor) {
    delete reinterpret_cast<RowsCursor*>(cursor);
    return SQLITE_OK;
}

int rowsFilter(sqlite3_vtab_cursor* cursor, int, const char*, int argc, sqlite3_value** argv) {
    auto* c = reinterpret_cast<RowsCursor*>(cursor);
    // The pointer comes out only under the type name it was bound with; anything else gives null,
    // which scans as no rows.
    SqliteRowBatch* b =
        argc == 1 ? static_cast<SqliteRowBatch*>(sqlite3_value_pointer(argv[0], kSqliteRowsPointer))
                  : nullptr;
    c->batch = b;
    if (b != nullptr) {
        const uint64_t values = b->count * c->columns;
        // rowsColumn indexes types and values without checks of its own, so their sizes must fit
        // the rows and this table's columns before the first row is read.
        if (b->columns != c->columns || b->types.size() != values ||
            b->values.size() != values * SqliteRowBatch::kValueBytes) {
            c->batch = nullptr;
            return damaged(cursor->pVtab);
        }
        b->taken = 0;
    }
    // SQLite expects the cursor on the first row after a filter, so taken is already 1 for a batch
    // that has rows.
    advance(c);
    return SQLITE_OK;
}

int rowsNext(sqlite3_vtab_cursor* cursor) {
    advance(reinterpret_cast<RowsCursor*>(cursor));
    return SQLITE_OK;
}

int rowsEof(sqlite3_vtab_cursor* cursor) {
    return reinterpret_cast<RowsCursor*>(cursor)->eof ? 1 : 0;
}

int rowsColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* ctx, int i) {
    const auto* c = reinterpret_cast<RowsCursor*>(cursor);
    if (c->eof || i < 0 || static_cast<size_t>(i) >= c->columns) return SQLITE_OK;  // batch: NULL
    const SqliteRowBatch& b = *c->batch;
    // taken is 1-based: on the third row of a batch of 4 columns, column 1 is value 2 * 4 + 1 = 9.
    const size_t at = (b.taken - 1) * c->columns + static_cast<size_t>(i);
    const int type = static_cast<unsigned char>(b.types[at]);
    // A column without a result is NULL to SQLite.
    if (type == SQLITE_NULL) return SQLITE_OK;
    uint64_t bits;
    std::memcpy(&bits, b.values.data() + at * SqliteRowBatch::kValueBytes, sizeof bits);
    if (type == SQLITE_INTEGER) {
        int64_t n;
        std::memcpy(&n, &bits, sizeof n);
        sqlite3_result_int64(ctx, n);
        return SQLITE_OK;
    }
    if (type == SQLITE_FLOAT) {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        sqlite3_result_double(ctx, d);
        return SQLITE_OK;
    }
    const uint64_t offset = bits & 0xFFFFFFFFu, length = bits >> 32;
    // The offset is checked first, so that the subtraction cannot wrap.
    if (offset > b.texts.size() || length > b.texts.size() - offset) return damaged(cursor->pVtab);
    const char* bytes = b.texts.data() + offset;
    if (type == SQLITE_TEXT) {
        // SQLITE_STATIC makes no copy, so the texts must stay unchanged until the statement is
        // reset; SqliteSink::flush clears its batch only after that.
        sqlite3_result_text64(ctx, bytes, length, SQLITE_STATIC, SQLITE_UTF8);
    } else if (type == SQLITE_BLOB) {
        sqlite3_result_blob64(ctx, bytes, length, SQLITE_STATIC);
    } else {
        return damaged(cursor->pVtab);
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
    // The table stores nothing, so creating and connecting are the same work, as are destroying
    // and disconnecting. The methods left null include xUpdate, which makes the table read-only.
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

// SQLite keeps the pointer to the module, so it has to outlive the connections.
const sqlite3_module kRowsModule = rowsModule();

}  // namespace

// Has to run on a connection before the SQL of sqliteRowsTableSql does; openDatabase calls it for
// each one it opens.
int registerSqliteRowsModule(sqlite3* db) {
    return sqlite3_create_module(db, "smdcat_rows", &kRowsModule, nullptr);
}

}  // namespace smdcat
