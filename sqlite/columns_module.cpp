// SPDX-License-Identifier: MIT
// The smd_columns module: an eponymous table-valued function listing a
// table file's columns, SELECT * FROM smd_columns('customers.smd'[, 'cp850']).
// sql_type is the type that the smd module gives the column, which takes a
// pass over the rows.
#include <memory>
#include <string>
#include <vector>

#include "column_types.h"
#include "modules.h"
#include "table_source.h"

namespace smdsqlite {

namespace {

// Presents the columns of a table file as the rows of an SQL table-valued function, whose
// arguments are the hidden columns file and encoding. xBestIndex() turns equality constraints on
// these into a plan and argument positions, which xFilter() reads back in the same order.
// listColumns() then reads the whole file and fills the cursor's rows, and xNext(), xEof() and
// xColumn() step through them in memory. SQLite identifies columns by number, so Column must keep
// the order of kSchema.
enum Column { kCid, kName, kSqlName, kKind, kSqlType, kWidth, kDisplayWidth, kFile, kEncoding };

constexpr const char* kSchema =
    "CREATE TABLE x(cid INTEGER, name TEXT, sql_name TEXT, kind TEXT, sql_type TEXT, "
    "width INTEGER, display_width INTEGER, file HIDDEN, encoding HIDDEN)";

// Bits of idxNum, by which xBestIndex() tells xFilter() which arguments it will receive.
enum : int { kPlanFile = 1, kPlanEncoding = 2 };

struct Row {
    std::string name, sqlName, kind, sqlType;
    int width, displayWidth;
};

// SQLite holds only the base pointer, and the callbacks cast it back. Arguments and rows belong to
// the cursor, so two scans open at once do not disturb each other.
struct Cursor : sqlite3_vtab_cursor {
    Cursor() : sqlite3_vtab_cursor{} {}

    TableArgs args;
    std::vector<Row> rows;
    size_t at = 0;
};

int xConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
    const int rc = sqlite3_declare_vtab(db, kSchema);
    if (rc != SQLITE_OK) return rc;
    // Must come from SQLite's allocator, because xDisconnect() releases it with sqlite3_free().
    auto* vtab = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    if (vtab == nullptr) return SQLITE_NOMEM;
    *vtab = sqlite3_vtab{};
    *out = vtab;
    return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab* vtab) {
    sqlite3_free(vtab);
    return SQLITE_OK;
}

int xBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
    int file = -1, encoding = -1;
    bool fileUnusable = false;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        // SQLite hands over the arguments of a table-valued function as equality constraints on
        // the hidden columns, so other operators are of no use here.
        if (c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
        if (c.iColumn == kFile) {
            if (c.usable) {
                file = i;
            } else {
                // Remembered to tell a file that depends on a table not yet read, as in a join,
                // from one that was not given at all.
                fileUnusable = true;
            }
        } else if (c.iColumn == kEncoding && c.usable) {
            encoding = i;
        }
    }
    if (file < 0) {
        // SQLite tries other plans when the argument is there but not yet usable.
        if (fileUnusable) return SQLITE_CONSTRAINT;
        setError(vtab, "smd_columns: name the file: SELECT * FROM smd_columns('table.smd')");
        return SQLITE_ERROR;
    }
    // argvIndex counts from 1, so the file reaches xFilter() as argv[0] and the encoding as
    // argv[1]. With omit set, SQLite need not test the equality again on each row.
    info->aConstraintUsage[file].argvIndex = 1;
    info->aConstraintUsage[file].omit = 1;
    info->idxNum = kPlanFile;
    if (encoding >= 0) {
        info->aConstraintUsage[encoding].argvIndex = 2;
        info->aConstraintUsage[encoding].omit = 1;
        info->idxNum |= kPlanEncoding;
    }
    // Fixed guesses: the file is not opened while SQLite is planning.
    info->estimatedCost = 1000;
    info->estimatedRows = 20;
    return SQLITE_OK;
}

int xOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    // An exception must not pass into SQLite's C code, so running out of memory becomes a result
    // code.
    try {
        *out = new Cursor();
        return SQLITE_OK;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
}

int xClose(sqlite3_vtab_cursor* cursor) {
    delete static_cast<Cursor*>(cursor);
    return SQLITE_OK;
}

// The whole text, NUL bytes included, so that a name with one is refused
// rather than cut short to another file's name.
std::string textOf(sqlite3_value* v) {
    // The text is asked for before its length: the call may convert the value, and
    // sqlite3_value_bytes() then counts the bytes of the converted text.
    const unsigned char* text = sqlite3_value_text(v);
    if (text == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_value_bytes(v)));
}

// Reads the file to type its columns; false with the message in *error.
bool listColumns(Cursor* c, std::string* error) {
    smdtable* table = openTable(c->args, error);
    if (table == nullptr) return false;
    // Closes the table on every way out below, exceptions included. On failure this happens after
    // the message has been made from the table that is still open.
    struct Closer {
        smdtable* t;
        ~Closer() { smdtable_close(t); }
    } closer{table};
    smdquery::ColumnTyper typer(table, false);
    int rc;
    while ((rc = smdtable_next(table)) == SMDTABLE_ROW) typer.addRow(table);
    // Any end but SMDTABLE_DONE is a failure, and types drawn from only some of the rows are not
    // reported.
    if (rc != SMDTABLE_DONE) {
        *error = fileMessage(c->args.file, smdtable_errmsg(table));
        return false;
    }
    // Types and names are both indexed by column number, in step with smdtable_column() in the
    // loop below.
    const std::vector<smdquery::SqlType> types = typer.types();
    const std::vector<std::string> names = smdquery::sqlColumnNames(table);
    for (int i = 0; i < smdtable_column_count(table); ++i) {
        const smdtable_column_info* col = smdtable_column(table, i);
        const auto k = static_cast<size_t>(i);
        c->rows.push_back({col->name, names[k], smdtable_kind_name(col->kind),
                           smdquery::sqlTypeName(types[k]), col->width, col->display_width});
    }
    return true;
}

int xFilter(sqlite3_vtab_cursor* cursor, int plan, const char*, int argc, sqlite3_value** argv) {
    Cursor* c = static_cast<Cursor*>(cursor);
    try {
        // SQLite may filter the same cursor again, for instance for each outer row of a join, so
        // the previous rows, position and arguments are dropped first.
        c->rows.clear();
        c->at = 0;
        c->args = TableArgs{};
        // Leaves no rows, so xEof() is true at once.
        if ((plan & kPlanFile) == 0 || argc < 1) return SQLITE_OK;
        c->args.file = textOf(argv[0]);
        if ((plan & kPlanEncoding) != 0 && argc >= 2) c->args.encoding = textOf(argv[1]);
        if (c->args.file.empty() || c->args.file == "-") {
            setError(cursor->pVtab, "smd_columns: name a file, not '" + c->args.file + "'");
            return SQLITE_ERROR;
        }
        // C file functions end a name at its first NUL, so "a.smd", NUL, "x" would open a.smd.
        if (c->args.file.find('\0') != std::string::npos) {
            setError(cursor->pVtab, "smd_columns: the file name holds a NUL byte");
            return SQLITE_ERROR;
        }
        std::string error;
        if (!listColumns(c, &error)) {
            c->rows.clear();
            setError(cursor->pVtab, error);
            return SQLITE_ERROR;
        }
        return SQLITE_OK;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
}

int xNext(sqlite3_vtab_cursor* cursor) {
    ++static_cast<Cursor*>(cursor)->at;
    return SQLITE_OK;
}

int xEof(sqlite3_vtab_cursor* cursor) {
    const Cursor* c = static_cast<Cursor*>(cursor);
    // True from the start when there are no rows, so xColumn() is not called on an empty list.
    return c->at >= c->rows.size() ? 1 : 0;
}

void resultText(sqlite3_context* ctx, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the text, as the string may go away with the next
    // xFilter() or xClose(). The explicit length keeps any NUL bytes inside it.
    sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int xColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* ctx, int i) {
    const Cursor* c = static_cast<Cursor*>(cursor);
    // SQLite asks for values only while xEof() returns 0, which keeps the index in range.
    const Row& row = c->rows[c->at];
    switch (i) {
        case kCid:
            sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(c->at));
            break;
        case kName:
            resultText(ctx, row.name);
            break;
        case kSqlName:
            resultText(ctx, row.sqlName);
            break;
        case kKind:
            resultText(ctx, row.kind);
            break;
        case kSqlType:
            resultText(ctx, row.sqlType);
            break;
        case kWidth:
            sqlite3_result_int(ctx, row.width);
            break;
        case kDisplayWidth:
            sqlite3_result_int(ctx, row.displayWidth);
            break;
        // A query can select the hidden columns by name; they give back the arguments as received.
        case kFile:
            resultText(ctx, c->args.file);
            break;
        case kEncoding:
            resultText(ctx, c->args.encoding);
            break;
        default:
            sqlite3_result_null(ctx);
            break;
    }
    return SQLITE_OK;
}

// Row ids count from 1 and cid from 0: the first column has cid 0 and rowid 1.
int xRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
    *rowid = static_cast<sqlite3_int64>(static_cast<Cursor*>(cursor)->at) + 1;
    return SQLITE_OK;
}

}  // namespace

// Without xCreate the function is used by its own name and cannot be named in CREATE VIRTUAL
// TABLE. A null xUpdate makes it read-only.
const sqlite3_module kColumnsModule = {
    /* iVersion */ 1,
    /* xCreate: eponymous only */ nullptr,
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
    /* xUpdate */ nullptr,
    /* xBegin */ nullptr,
    /* xSync */ nullptr,
    /* xCommit */ nullptr,
    /* xRollback */ nullptr,
    /* xFindFunction */ nullptr,
    /* xRename */ nullptr,
    /* xSavepoint */ nullptr,
    /* xRelease */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

}  // namespace smdsqlite
