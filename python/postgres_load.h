// SPDX-License-Identifier: MIT
// Reader.to_postgres: one table file into a PostgreSQL table through libpq's
// COPY, in one transaction, with the load ledger (query/ledger.h) when asked:
// the same COPY text (query/pg_copy.h) and ledger as smdcat's --postgres.
// Called without the GIL; it touches nothing of Python.
#pragma once

#include <smdtable.h>

#include <vector>

#include "column_types.h"
#include "file_load.h"

namespace smdpy {

using PostgresLoad = FileLoad;  // target: a libpq connection string or URI
using PostgresLoaded = FileLoaded;

// Loads every row of table, read from start, whose columns have the SQL
// types given. Nothing stays in the database unless the result is Loaded.
PostgresLoaded loadIntoPostgres(smdtable* table, const smdtable_pos& start,
                                const std::vector<smdquery::SqlType>& types,
                                const PostgresLoad& load);

}  // namespace smdpy
