// SPDX-License-Identifier: MIT
#include "formats/table_keys.h"

#include <algorithm>
#include <utility>

#include "formats/format_sql.h"
#include "formats/values.h"
#include "names.h"

namespace smdcat {

namespace {

// Resolves the column names of --pk and --index to places among the table's columns and builds the
// SQL for the keys from those places. tableKeys comes first; it looks names up through findColumn,
// which ignores ASCII case, takes the first match and otherwise returns the refusal, so an empty
// optional means success. The functions that write SQL index names by these places, which
// therefore needs the columns' order. SQLite gets its primary key inside the table definition,
// other dialects as a separate statement.
std::optional<std::string> findColumn(const std::string& name, const char* option,
                                      std::span<const Column> columns, size_t* at) {
    for (size_t i = 0; i < columns.size(); ++i) {
        if (smdquery::asciiFolded(columns[i].name) == smdquery::asciiFolded(name)) {
            *at = i;
            return std::nullopt;
        }
    }
    return std::string(option) + " " + values::visible(name) + ": the file has no column " +
           quoteIdentifier(name);
}

// Keeps the order of at, so a key of several columns has them in the order the options gave.
std::string columnList(const std::vector<size_t>& at, const std::vector<std::string>& names) {
    std::string list;
    for (const size_t i : at) {
        if (!list.empty()) list += ", ";
        list += quoteIdentifier(names[i]);
    }
    return list;
}

// TABLE_COLUMN_idx, or with _2, _3, ... before _idx when that is taken
// (by the database, or by an index named before it).
std::string sqliteIndexName(const std::string& table, const std::string& column,
                            const NameTaken& taken, std::vector<std::string>& named) {
    const std::string stem = table + "_" + column;
    // If t_a_idx is taken, column a gets t_a_2_idx; a later column a_2 then finds that name used
    // and gets t_a_2_2_idx.
    for (unsigned n = 1;; ++n) {
        std::string name = stem + (n == 1 ? "" : "_" + std::to_string(n)) + "_idx";
        const std::string folded = smdquery::asciiFolded(name);
        // Compared in folded form because SQLite ignores ASCII case in names.
        const bool ours = std::any_of(named.begin(), named.end(), [&](const std::string& s) {
            return smdquery::asciiFolded(s) == folded;
        });
        // taken may be empty; then only the names given in this call count.
        if (!ours && !(taken && taken(name))) {
            named.push_back(name);
            return name;
        }
    }
}

}  // namespace

// After a refusal keys holds just what was resolved before it, so it is complete only when the
// result is empty.
std::optional<std::string> tableKeys(const std::vector<std::string>& primaryKey,
                                     const std::vector<std::string>& indexes,
                                     std::span<const Column> columns, TableKeys* keys) {
    *keys = {};
    for (const std::string& name : primaryKey) {
        size_t at = 0;
        if (auto refusal = findColumn(name, "--pk", columns, &at)) return refusal;
        // Places are compared, not spellings, so id and ID are the same column here.
        if (std::find(keys->primaryKey.begin(), keys->primaryKey.end(), at) !=
            keys->primaryKey.end()) {
            return "--pk " + values::visible(name) + ": the key has that column already";
        }
        keys->primaryKey.push_back(at);
    }
    for (const std::string& name : indexes) {
        size_t at = 0;
        if (auto refusal = findColumn(name, "--index", columns, &at)) return refusal;
        // Unlike in the primary key, a column named again is passed over: it gets one index.
        if (std::find(keys->indexes.begin(), keys->indexes.end(), at) == keys->indexes.end()) {
            keys->indexes.push_back(at);
        }
    }
    return std::nullopt;
}

std::string sqlitePrimaryKeyClause(const TableKeys& keys, const std::vector<std::string>& names) {
    if (keys.primaryKey.empty()) return {};
    return "PRIMARY KEY (" + columnList(keys.primaryKey, names) + ")";
}

// SQLite accepts WITHOUT ROWID only on a table with a primary key.
std::string sqliteTableSuffix(const TableKeys& keys) {
    return keys.primaryKey.empty() ? std::string() : std::string(" WITHOUT ROWID");
}

std::vector<std::string> keyStatements(smdquery::SqlDialect dialect, const std::string& table,
                                       const std::string& bareTable, const TableKeys& keys,
                                       const std::vector<std::string>& names,
                                       const NameTaken& taken) {
    std::vector<std::string> statements;
    const bool sqlite = dialect == smdquery::SqlDialect::Sqlite;
    // SQLite cannot add a primary key to an existing table, so its key comes from
    // sqlitePrimaryKeyClause instead.
    if (!sqlite && !keys.primaryKey.empty()) {
        statements.push_back("ALTER TABLE " + table + " ADD PRIMARY KEY (" +
                             columnList(keys.primaryKey, names) + ")");
    }
    // Remembers the names chosen in this call, whose indexes do not exist yet while the statements
    // are being built.
    std::vector<std::string> named;
    for (const size_t i : keys.indexes) {
        std::string sql = "CREATE INDEX ";
        if (sqlite) {
            sql += quoteIdentifier(sqliteIndexName(bareTable, names[i], taken, named));
            sql += ' ';
        }
        sql += "ON ";
        sql += table;
        sql += " (";
        sql += quoteIdentifier(names[i]);
        sql += ')';
        statements.push_back(std::move(sql));
    }
    return statements;
}

}  // namespace smdcat
