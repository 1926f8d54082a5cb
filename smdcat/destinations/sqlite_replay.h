// SPDX-License-Identifier: MIT
// The database's one writer in a parallel --sqlite run: the table a reader
// recorded (see recorded_table.h) into the database, in one transaction, as
// SqliteImport would have put it there.
#pragma once

#include <string>

#include "destinations/sqlite_sink.h"
#include "options.h"
#include "run/spool.h"

namespace smdcat {

struct ReplayEnd {
    int status;              // the file's status once its transaction ended
    bool refused;            // the database would not take the table at all
    std::string error;       // the database's reason, when it had one
    std::string skipped;     // the ledger has the file already (see ledgerEnd)
    uint64_t rejected = 0;   // --on-error rows: the rows set aside
    bool committed = false;  // the rows that the database took are in
};

// recorded: the spool that holds the table; status: the file's status from
// its reading; name: the file as messages show it; how.rejects: with
// --on-error rows, where the refused rows go.
ReplayEnd replayIntoSqlite(SqliteDatabase& db, const std::string& table,
                           const SqliteTableOptions& how, bool raw, Spool& recorded,
                           const std::string& name, int status, const Options& options);

}  // namespace smdcat
