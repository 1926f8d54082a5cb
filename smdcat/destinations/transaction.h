// SPDX-License-Identifier: MIT
// The end of one file's transaction in a database, the same for SQLite
// (SqliteSink) and PostgreSQL (PostgresSink): committed when the file was
// read without a problem (status 0) and the database took every row;
// otherwise rolled back, and said so on standard error. With --on-error rows
// (rejects given) the rows that the database took are committed, of a
// damaged file too, once the refused ones are written aside (by the sink's
// commit(), in its transaction's last step); a row set aside makes the
// status 1.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "destinations/rejects.h"
#include "options.h"
#include "run/messages.h"

namespace smdcat {

// done: what a committed file is, "imported" or "loaded". Returns the
// file's status.
template <class DatabaseSink>
int finishTransaction(DatabaseSink& sink, const std::string& name, int status,
                      std::string_view done, RejectedRows* rejects = nullptr,
                      bool* committed = nullptr) {
    const bool started = sink.started();
    const bool keep = status == kStatusOk || (rejects != nullptr && status == kStatusDamaged);
    if (keep && started && sink.error().empty()) {
        if (rejects == nullptr) {
            if (sink.commit()) return kStatusOk;
        } else if (sink.commit()) {
            // The ledger had the file after all: nothing committed, nothing set aside.
            if (!sink.skipped().empty()) return status;
            if (committed != nullptr) *committed = true;
            if (rejects->count() == 0) return status;
            message(fmt::format("{}: {} {} refused by the database {} set aside", name,
                                rejects->count(), rejects->count() == 1 ? "row" : "rows",
                                rejects->count() == 1 ? "was" : "were"));
            return kStatusDamaged;
        }
    }
    sink.rollback();
    if (!sink.error().empty()) {
        message(fmt::format("{}: not {}: {}", name, done, sink.error()));
    } else if (started) {
        // The reasons were given just before this.
        message(fmt::format("{}: not {}, the database is left as it was", name, done));
    }
    return std::max(status, static_cast<int>(kStatusDamaged));
}

}  // namespace smdcat
