// SPDX-License-Identifier: MIT
#include "destinations/sqlite_replay.h"

#include <fmt/format.h>

#include <cstring>
#include <string_view>

#include "destinations/destinations.h"
#include "destinations/recorded_table.h"
#include "destinations/transaction.h"
#include "run/input.h"

namespace smdcat {

// Feeds the recorded bytes through a TableReplay into a SqliteSink, then lets finishTransaction
// end the transaction and ledgerEnd settle the status. The status from the reading goes in and may
// be made worse here, so the steps must stay in this order.
ReplayEnd replayIntoSqlite(SqliteDatabase& db, const std::string& table,
                           const SqliteTableOptions& how, bool raw, Spool& recorded,
                           const std::string& name, int status, const Options& options) {
    SqliteSink sink(db, table, how, raw);
    TableReplay replay(sink);
    const bool whole = recorded.drain([&](std::string_view bytes) { return replay.take(bytes); }) &&
                       replay.ended();
    // When the sink has failed, its own error is the reason, so a short replay is reported as
    // unreadable only while the sink is still ok.
    if (status == kStatusOk && !whole && sink.ok()) {
        problem(name, fmt::format("cannot read back the rows kept for the import: {}",
                                  std::strerror(recorded.error())));
        status = kStatusDamaged;
    }
    // Taken before the transaction ends, so an error of the commit does not count as a refused
    // table.
    bool refused = status == kStatusOk && sink.rows() == 0 && !sink.error().empty();
    bool committed = false;
    status = finishTransaction(sink, name, status, "imported", how.rejects, &committed);
    std::string skipped;
    status = ledgerEnd(sink.skipped(), name, status, options, &skipped, &refused);
    return {status,
            refused,
            sink.error(),
            skipped,
            committed ? how.rejects->count() : 0,
            skipped.empty() && (committed || status == kStatusOk)};
}

}  // namespace smdcat
