// SPDX-License-Identifier: MIT
// Reader.to_sqlite_file: one table file into a table of an SQLite database
// file, in one transaction that holds the database's write lock (BEGIN
// IMMEDIATE, waited for within a bound), with the load ledger
// (query/ledger.h) when asked: the values, types and ledger of smdcat's
// --sqlite. Called without the GIL; it touches nothing of Python.
#pragma once

#include <smdtable.h>

#include <vector>

#include "column_types.h"
#include "file_load.h"

namespace smdpy {

using SqliteLoad = FileLoad;  // target: the database file (made when missing)

// Loads every row of table, read from start, whose columns have the SQL
// types given. Nothing stays in the database unless the result is Loaded.
FileLoaded loadIntoSqlite(smdtable* table, const smdtable_pos& start,
                          const std::vector<smdquery::SqlType>& types, const SqliteLoad& load);

}  // namespace smdpy
