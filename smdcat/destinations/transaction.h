// SPDX-License-Identifier: MIT
// The end of one file's transaction in a database, the same for SQLite
// (SqliteSink) and PostgreSQL (PostgresSink): committed when the file was
// read without a problem (status 0) and the database took every row;
// otherwise rolled back, and said so on standard error.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "options.h"
#include "run/messages.h"

namespace smdcat {

// done: what a committed file is, "imported" or "loaded". Returns the
// file's status.
template <class DatabaseSink>
int finishTransaction(DatabaseSink& sink, const std::string& name, int status,
                      std::string_view done) {
    const bool started = sink.started();
    if (status == kStatusOk && started && sink.error().empty() && sink.commit()) return kStatusOk;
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
