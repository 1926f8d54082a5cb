// SQL text: a CREATE TABLE and the rows as batched INSERT statements, for
// loading a table into a database server (postgresql) or into SQLite with its
// own shell (sqlite). Also the naming and value rules that the direct SQLite
// import (sqlite_sink.h) shares, so that both give the same table.
//
// Every text value becomes a '...' literal with its quotes doubled and every
// name a "..." identifier with its double quotes doubled; nothing else is
// special inside them (for postgresql the output first sets
// standard_conforming_strings on, so a backslash is an ordinary character),
// so no value can end a literal or a statement early.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "column_types.h"
#include "output_buffer.h"
#include "sink.h"

namespace smdcat {

enum class SqlDialect { Sqlite, Postgresql };

std::optional<SqlDialect> parseSqlDialect(std::string_view name);

struct SqlOptions {
    SqlDialect dialect = SqlDialect::Sqlite;
    std::string table;     // the table's name; empty: sqlTableName(source of the table)
    bool replace = false;  // drop a table of that name first
    bool append = false;   // a database load: add the rows to an existing table
    // A database load: the name of a last column that holds each row's file.
    std::string sourceColumn;
    // An INSERT statement takes at most this many rows, and more rows only
    // while it is shorter than kBatchBytes.
    size_t batchRows = 500;
    static constexpr size_t kBatchBytes = 1 << 18;
};

// PostgreSQL cuts longer identifiers to this many bytes (and would then see
// two columns whose names differ only after it as one).
inline constexpr size_t kPostgresqlNameBytes = 63;

// The table name for an input: its base name without directory and
// extension ("data/good1.smd" is "good1"); "-" is "stdin"; an empty result
// is "table".
std::string sqlTableName(std::string_view path);

// Column names for a table: an empty name becomes column_N (N its 1-based
// position) and a name repeated, also in another ASCII letter case (SQLite
// and our postgresql identifiers must not clash either way), gets _2, _3, ...
// appended. With maxBytes, names are first cut to that many bytes at a
// character boundary, and suffixed names stay within it.
std::vector<std::string> sqlColumnNames(std::span<const Column> columns,
                                        size_t maxBytes = std::string::npos);

// s cut to at most maxBytes bytes without splitting a UTF-8 character;
// "name" with each " doubled.
using smdquery::quoteIdentifier;
using smdquery::utf8Prefix;
// 'text' with each ' doubled, appended to out.
void appendTextLiteral(std::string& out, std::string_view text);

// The declared type of a column of this kind. raw: 8-byte kinds keep their
// bytes (BLOB, BYTEA).
std::string_view sqlType(SqlDialect dialect, ColumnKind kind, bool raw);

// The text that a date or time cell is stored as: YYYY-MM-DD or HH:MM:SS, or
// the number itself when the value is not a date or time (as smdcat shows
// it). Writes at most values::kMaxValueChars bytes; returns the length.
size_t dateTimeText(const Cell& cell, ColumnKind kind, uint32_t origin, char* out);

std::unique_ptr<TableSink> makeSqlSink(OutputBuffer& out, const SqlOptions& options, bool raw);

}  // namespace smdcat
