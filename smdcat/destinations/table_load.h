// SPDX-License-Identifier: MIT
// What a database load of one file takes from the command line, the same for
// SQLite and PostgreSQL (SqliteTableOptions, PostgresTarget): how its table is
// made or added to, what runs around the rows, the load ledger, and where
// refused rows and a dry run's steps go. Each target adds what is its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "destinations/load_preview.h"
#include "destinations/rejects.h"
#include "formats/format_sql.h"

namespace smdcat {

struct TableLoad {
    bool replace = false;  // drop an existing table of that name first
    // Put the rows into an existing table of that name when it can take the
    // file's columns (each sink's own check); make the table when there is none.
    bool append = false;
    bool truncate = false;              // as append, and an existing table emptied first
    std::string sourceColumn;           // not empty: a last TEXT column with the input's name
    NameStyle names = NameStyle::AsIs;  // of the file's column names (--names)
    // The load ledger (query/ledger.h): its table, empty for none; whether a
    // changed file replaces its old rows (by sourceColumn).
    std::string ledger;
    bool reloadChanged = false;
    // --before and --after: statements run one at a time in the transaction,
    // before the table is made and after the rows; --cast, --pk and --index
    // of a made table, as format_sql.h and table_keys.h say.
    std::vector<std::string> before{}, after{};
    std::vector<ColumnCast> casts{};
    std::vector<std::string> primaryKey{}, indexes{};
    // --on-error rows: a row that the database refuses goes here instead of
    // failing the load.
    RejectedRows* rejects = nullptr;
    uint64_t firstRecord = 1;  // the record number of the first row
    // --dry-run: the lookups run, and what would write goes here instead.
    LoadPreview* preview = nullptr;
};

}  // namespace smdcat
