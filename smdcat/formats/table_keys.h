// SPDX-License-Identifier: MIT
// --pk and --index: the columns of a made table that get its primary key
// and an index each, and the statements that make them, for the SQL text,
// the SQLite import and the PostgreSQL load alike.
//
// PostgreSQL (and its SQL text) gets both after the rows, which is faster
// than keeping them up row by row: ALTER TABLE ... ADD PRIMARY KEY and
// CREATE INDEX ON ..., named by the server, which cuts a name to its 63
// bytes and numbers one that is taken. SQLite cannot add a primary key to a
// table that exists, so its CREATE TABLE declares it, and the table is made
// WITHOUT ROWID: a rowid table would take a null in an INTEGER PRIMARY KEY
// as a new number (inventing the key) and a null in any other as a value.
// Its indexes come after the rows, named TABLE_COLUMN_idx (numbered when
// that name is taken).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "column_types.h"
#include "formats/sink.h"

namespace smdcat {

struct TableKeys {
    std::vector<size_t> primaryKey;  // the key's columns, in the order given
    std::vector<size_t> indexes;     // a column each, every one once
    bool empty() const { return primaryKey.empty() && indexes.empty(); }
};

// The file's columns named by --pk and --index (ASCII case ignored, as
// --cast matches them), or the sentence that refuses a name that is none.
std::optional<std::string> tableKeys(const std::vector<std::string>& primaryKey,
                                     const std::vector<std::string>& indexes,
                                     std::span<const Column> columns, TableKeys* keys);

// What SQLite's CREATE TABLE says of the key: the constraint after its
// columns ("PRIMARY KEY (...)") and what follows the list (" WITHOUT
// ROWID"); both empty without a key.
std::string sqlitePrimaryKeyClause(const TableKeys& keys, const std::vector<std::string>& names);
std::string sqliteTableSuffix(const TableKeys& keys);

// Whether a name is taken in the database (SQLite: by a table, index, view
// or trigger); none: only the statements' own names are known.
using NameTaken = std::function<bool(const std::string&)>;

// The statements after the rows, each without its semicolon: PostgreSQL's
// key and indexes, SQLite's indexes. table is the table's name as the
// statements give it (qualified), bareTable its own name (for SQLite's
// index names).
std::vector<std::string> keyStatements(smdquery::SqlDialect dialect, const std::string& table,
                                       const std::string& bareTable, const TableKeys& keys,
                                       const std::vector<std::string>& names,
                                       const NameTaken& taken = {});

}  // namespace smdcat
