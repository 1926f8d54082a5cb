// SPDX-License-Identifier: MIT
// SQL text: a CREATE TABLE and the rows, for loading a table into a
// database server (postgresql: a COPY block, or batched INSERT statements)
// or into SQLite with its own shell (sqlite: batched INSERT statements),
// each table in one transaction that ends in ROLLBACK when the file was not
// read whole. Also the naming, type and value rules that the direct SQLite
// import (sqlite_sink.h) shares, so that both give the same table.
//
// Every text value becomes a '...' literal with its quotes doubled and every
// name a "..." identifier with its double quotes doubled; nothing else is
// special inside them (for postgresql the output first sets
// standard_conforming_strings on, so a backslash is an ordinary character),
// so no value can end a literal or a statement early. In the sqlite dialect
// a text with a control character other than tab and line feed is written
// as its bytes, CAST(X'..' AS TEXT), since the sqlite3 shell turns CR LF
// inside a literal into LF. The mysql dialect (MySQL and MariaDB, through
// their client) writes batched INSERT statements too, its names and texts as
// query/mysql_dialect.h says.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "column_types.h"
#include "formats/output_buffer.h"
#include "formats/sink.h"

namespace smdcat {

// The naming and type rules live in query/ (names.h, column_types.h), for
// smdcat, the SQLite extension and the Python module alike.
using smdquery::kPostgresqlNameBytes;
using smdquery::NameStyle;
using smdquery::quoteIdentifier;
using smdquery::SqlDialect;
using smdquery::utf8FileName;
using smdquery::utf8Prefix;

// What --dialect calls each dialect, in the order of SqlDialect.
inline constexpr std::string_view kSqlDialectNames[] = {"sqlite", "postgresql", "mysql"};
std::optional<SqlDialect> parseSqlDialect(std::string_view name);

// A name of a table or column as the dialect's server takes it: cut to
// PostgreSQL's 63 bytes, mended for MySQL (smdquery::mysql::serverName), as
// given for SQLite.
std::string serverName(SqlDialect dialect, std::string_view name);

// --cast COLUMN=TYPE: the type a made table's column gets instead of the
// inferred one, spelled for the server, which alone checks it; COLUMN is a
// column of the file (ASCII case ignored).
struct ColumnCast {
    std::string column;
    std::string type;
};

// The style of the names from the files when --names does not say: the
// server's. PostgreSQL folds a name typed without quotes to lower case, so
// lower case names are the ones a person can type there; SQLite and MySQL
// compare column names without case anyway.
inline NameStyle defaultNameStyle(SqlDialect server) {
    return server == SqlDialect::Postgresql ? NameStyle::Lower : NameStyle::AsIs;
}

struct SqlOptions {
    SqlDialect dialect = SqlDialect::Sqlite;
    std::string table;  // the table's name; empty: sqlTableName(path of the table)
    // The style of the names that come from the files (not of --table or
    // --source-column, which the user typed).
    NameStyle names = NameStyle::AsIs;
    bool replace = false;  // drop a table of that name first
    bool append = false;   // database imports: into an existing table whose columns match
    // Database imports: empty an existing table whose columns match, in the
    // file's transaction, and fill it (its views, grants and indexes stay).
    bool truncate = false;
    // Database imports: SQL run in each file's transaction, before the table
    // is made or filled, and after its rows.
    std::vector<std::string> before, after;
    std::vector<ColumnCast> casts;
    // --pk and --index: columns of the file (matched as --cast matches) that
    // a made table gets its primary key (all of them, in this order) and an
    // index each on, after its rows.
    std::vector<std::string> primaryKey, indexes;
    // PostgreSQL: the schema that the tables (and the ledger) go into; empty:
    // the connection's current schema. createSchema makes it when missing.
    std::string schema;
    bool createSchema = false;
    bool inserts = false;  // postgresql: INSERT statements instead of a COPY block
    bool ddl = false;      // only the CREATE TABLE statements
    // Not empty: one more TEXT column of this name, holding the input's name
    // as the command line gave it.
    std::string sourceColumn;
    // An INSERT statement takes at most this many rows, and more rows only
    // while it is shorter than kBatchBytes.
    size_t batchRows = 500;
    static constexpr size_t kBatchBytes = 1 << 18;
};

// --before and --after run in the file's transaction, which they must not
// end or leave: a statement that begins, commits or rolls back a
// transaction (savepoints aside) is refused, before anything is loaded
// when it comes first in its SQL (endsTheTransaction, which reads only the
// first words, after spaces, comments and empty statements), else by the
// database.
bool endsTheTransaction(std::string_view sql);
inline constexpr const char* kEndsTheTransaction =
    "BEGIN, COMMIT and ROLLBACK would end the file's transaction, in which --before and "
    "--after run (savepoints may be used)";

// The table name for an input, uncut (smdquery::tableName).
inline std::string sqlTableName(std::string_view path, NameStyle style = NameStyle::AsIs) {
    return smdquery::tableName(path, std::string::npos, style);
}

// Column names for a table, in the style: an empty name becomes column_N (N
// its 1-based position) and a name repeated, also in another ASCII letter
// case (SQLite and our postgresql identifiers must not clash either way),
// gets _2, _3, ... appended. With maxBytes, names are first cut to that many
// bytes at a character boundary, and suffixed names stay within it.
std::vector<std::string> sqlColumnNames(std::span<const Column> columns,
                                        size_t maxBytes = std::string::npos,
                                        NameStyle style = NameStyle::AsIs);

// 'text' with each ' doubled, appended to out.
void appendTextLiteral(std::string& out, std::string_view text);

// The --cast type of each of a file's columns (null: none), or the sentence
// that refuses a --cast naming no column of the file.
std::optional<std::string> castTypes(const std::vector<ColumnCast>& casts,
                                     std::span<const Column> columns,
                                     std::vector<const std::string*>* types);

// The sentence that refuses a source column name that one of the table's
// column names already has (compared without ASCII case), or nothing.
std::optional<std::string> sourceColumnClash(const std::vector<std::string>& names,
                                             std::string_view source);

// The type of a column of this kind when no pass over its rows decided it:
// numbers, dates and times REAL (only such a pass can tell that every value
// is a whole number, a date or a time); with raw, 8-byte kinds BLOB.
smdquery::SqlType kindSqlType(ColumnKind kind, bool raw);

// The SQL types of a table's columns: info.sqlTypes when the typing pass
// gave them, else kindSqlType of each column.
std::vector<smdquery::SqlType> columnSqlTypes(const TableInfo& info,
                                              std::span<const Column> columns, bool raw);

// The declared type in a dialect (smdquery::declaredType).
inline std::string_view sqlTypeName(SqlDialect dialect, smdquery::SqlType type) {
    return smdquery::declaredType(dialect, type);
}

// The ISO text of an 8-byte cell of a DATE or TIME column (YYYY-MM-DD,
// HH:MM:SS) into out, or 0 when the cell is no valid date or whole second
// of the day (or the type is neither): the cell then keeps its number.
size_t isoText(const Cell& cell, smdquery::SqlType type, uint32_t origin, char* out);

// The text that a date or time cell is stored as: YYYY-MM-DD or HH:MM:SS, or
// the number itself when the value is not a date or time (as smdcat shows
// it). Writes at most values::kMaxValueChars bytes; returns the length.
size_t dateTimeText(const Cell& cell, ColumnKind kind, uint32_t origin, char* out);

std::unique_ptr<TableSink> makeSqlSink(OutputBuffer& out, const SqlOptions& options, bool raw);

}  // namespace smdcat
