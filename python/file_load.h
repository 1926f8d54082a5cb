// SPDX-License-Identifier: MIT
// What the loads of one table file into a database (postgres_load.h,
// sqlite_load.h) share: what is asked of them, what they give back, and the
// reading of the file's cells and end.
#pragma once

#include <smdtable.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cell.h"
#include "names.h"

namespace smdpy {

struct FileLoad {
    std::string target;        // the database: a libpq connection string, or an SQLite file
    std::string table;         // the target table (PostgreSQL: cut to 63 bytes at a character)
    bool append = false;       // into an existing table of the same columns (made if missing)
    std::string sourceColumn;  // empty: none; else a last TEXT column holding sourceName
    std::string sourceName;    // the file's name as given (UTF-8), also its ledger name
    std::string path;          // the file's name for stat()
    std::string ledger;        // the ledger table; empty: no ledger
    bool reloadChanged = false;
    smdquery::NameStyle names = smdquery::NameStyle::AsIs;  // of the file's column names
    // The table that the file's own name gives as it is, when names gives
    // another: an append that finds no table refuses the file when this one
    // exists (smdquery::asIsTableRefusal).
    std::string asIsTable;
};

struct FileLoaded {
    enum class Status { Loaded, Skipped, Changed, Damaged, Failed };
    Status status = Status::Failed;
    std::string message;  // why, for any status but Loaded
    int64_t rows = 0;
    std::string table;  // the table's name as used
};

// Thrown inside a load, turned into its result at the top.
struct LoadFailure {
    FileLoaded::Status status;
    std::string message;
};

[[noreturn]] inline void failWith(std::string message,
                                  FileLoaded::Status status = FileLoaded::Status::Failed) {
    throw LoadFailure{status, std::move(message)};
}

// The current row's cell i as the ledger's hash and the SQL values take it.
inline smdquery::Cell cellAt(smdtable* table, int i) {
    using smdquery::Cell;
    switch (smdtable_cell_type(table, i)) {
        case SMDTABLE_CELL_TEXT: {
            size_t length = 0;
            const char* s = smdtable_cell_text(table, i, &length);
            return Cell::fromText(std::string_view(s, length));
        }
        case SMDTABLE_CELL_NUMBER:
            return Cell::fromNumber(smdtable_cell_number(table, i));
        case SMDTABLE_CELL_DATE: {
            smdtable_date d;
            smdtable_cell_date(table, i, &d);
            return Cell::fromNumber(d.days);
        }
        case SMDTABLE_CELL_TIME: {
            smdtable_time t;
            smdtable_cell_time(table, i, &t);
            return Cell::fromNumber(t.fraction);
        }
        case SMDTABLE_CELL_RAW: {
            Cell c;
            c.type = smdquery::CellType::Raw8;
            std::memcpy(c.raw.data(), smdtable_cell_raw(table, i), 8);
            return c;
        }
        default:
            return Cell{};
    }
}

// After the last smdtable_next (rc): fails unless the whole file was read
// without a warning (a damaged file is Damaged, and loads nothing).
inline void checkReadToEnd(smdtable* table, int rc) {
    if (rc != SMDTABLE_DONE) failWith(smdtable_errmsg(table));
    if (smdtable_warning_flags(table) == 0) return;
    std::string all;
    for (int i = 0; i < smdtable_warning_count(table); ++i) {
        all += i > 0 ? "; " : "";
        all += smdtable_warning(table, i);
    }
    failWith(all, FileLoaded::Status::Damaged);
}

}  // namespace smdpy
