// SPDX-License-Identifier: MIT
// Reader.to_postgres: one table file into a PostgreSQL table through libpq's
// COPY, in one transaction, with the load ledger (query/ledger.h) when asked:
// the same COPY text (query/pg_copy.h) and ledger as smdcat's --postgres.
// Called without the GIL; it touches nothing of Python.
#pragma once

#include <smdtable.h>

#include <cstdint>
#include <string>
#include <vector>

#include "column_types.h"

namespace smdpy {

struct PostgresLoad {
    std::string conninfo;
    std::string table;         // the target, cut to 63 bytes at a character
    bool append = false;       // into an existing table of the same columns (made if missing)
    std::string sourceColumn;  // empty: none; else a last TEXT column holding sourceName
    std::string sourceName;    // the file's name as given (UTF-8), also its ledger name
    std::string path;          // the file's name for stat()
    std::string ledger;        // the ledger table; empty: no ledger
    bool reloadChanged = false;
};

struct PostgresLoaded {
    enum class Status { Loaded, Skipped, Changed, Damaged, Failed };
    Status status = Status::Failed;
    std::string message;  // why, for any status but Loaded
    int64_t rows = 0;
    std::string table;  // the table's name as used
};

// Loads every row of table, read from start, whose columns have the SQL
// types given. Nothing stays in the database unless the result is Loaded.
PostgresLoaded loadIntoPostgres(smdtable* table, const smdtable_pos& start,
                                const std::vector<smdquery::SqlType>& types,
                                const PostgresLoad& load);

}  // namespace smdpy
