// SPDX-License-Identifier: MIT
#include "destinations/pg_row_batches.h"

#include <libpq-fe.h>

#include <string_view>
#include <utility>

#include "formats/format_sql.h"
#include "formats/pg_binary_copy.h"

namespace smdcat {

namespace {

constexpr const char* kRenewSavepoint = "RELEASE SAVEPOINT smdcat_rows; SAVEPOINT smdcat_rows; ";
constexpr const char* kUndoSavepoint = "ROLLBACK TO SAVEPOINT smdcat_rows; ";

// The failures that refuse rows for what they hold: data errors, broken
// constraints (of a table or a view's CHECK OPTION), a row or value too
// large, a trigger's exception. What a send of fewer rows may get past.
bool refusesTheRows(const pg_result* r) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    if (state == nullptr) return false;
    const std::string_view type = std::string_view(state).substr(0, 2);
    return type == "22" || type == "23" || type == "44" || type == "54" || type == "P0";
}

// The line of the server's context that is the COPY's: "COPY t, line N..."
// with the rest after N (", column c: ..."); none when it does not say.
std::optional<std::pair<size_t, std::string_view>> copyLine(std::string_view context,
                                                            const std::string& table) {
    const std::string start = "COPY " + table + ", line ";
    for (size_t at = 0; at < context.size();) {
        size_t end = context.find('\n', at);
        if (end == std::string_view::npos) end = context.size();
        std::string_view line = context.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, start.size()) != start) continue;
        line.remove_prefix(start.size());
        size_t number = 0, digits = 0;
        while (digits < line.size() && digits < 18 && line[digits] >= '0' && line[digits] <= '9') {
            number = number * 10 + static_cast<size_t>(line[digits++] - '0');
        }
        if (digits == 0) return std::nullopt;
        return std::pair{number, line.substr(digits)};
    }
    return std::nullopt;
}

// The column that the rest of the COPY's context line names: ", column c"
// then ": ..." or nothing.
std::string_view contextColumn(std::string_view rest) {
    constexpr std::string_view kColumn = ", column ";
    if (rest.substr(0, kColumn.size()) != kColumn) return {};
    rest.remove_prefix(kColumn.size());
    return rest.substr(0, rest.find(": "));
}

}  // namespace

PostgresRowBatches::PostgresRowBatches(PostgresConnection& db, std::string copy, bool binary,
                                       std::string table, SetAside setAside)
    : db_(db),
      copy_(std::move(copy)),
      binary_(binary),
      table_(std::move(table)),
      setAside_(std::move(setAside)) {
    // Taken once: a batch ends at the first row past its bound.
    batch_.reserve(kBatchBytes + kPieceBytes, kBatchBytes / 64);
}

bool PostgresRowBatches::fail(std::string message) {
    if (error_.empty()) error_ = db_.interrupted() ? "interrupted" : std::move(message);
    return false;
}

void PostgresRowBatches::copyStarted() {
    copying_ = true;
    sent_ = 0;
    if (binary_) {
        std::string header;
        BinaryCopyRows::appendHeader(header);
        put(header);
    }
}

bool PostgresRowBatches::startCopy() {
    if (!db_.send(before_ + copy_)) return fail("cannot start the copy: " + db_.error());
    std::vector<PostgresResult> results;
    if (!db_.finish(&results) || PQresultStatus(results.back().get()) != PGRES_COPY_IN) {
        const pg_result* failed = nullptr;
        for (const PostgresResult& r : results) {
            if (PQresultStatus(r.get()) == PGRES_FATAL_ERROR) failed = r.get();
        }
        return fail("cannot start the copy: " + db_.resultError(failed));
    }
    before_.clear();
    copyStarted();
    return !failed();
}

// A piece of rows into the COPY; false when the server has ended it
// (it refused a row) or the connection failed.
bool PostgresRowBatches::put(std::string_view bytes) {
    if (refused_) return false;
    if (bytes.empty() || db_.putCopyData(bytes)) return true;
    refused_ = true;
    return false;
}

// Ends the COPY (sent: every row was put) and says whether the server took
// it; a failure that is not a refusal of rows fails the load.
std::optional<Refusal> PostgresRowBatches::endCopy(bool sent) {
    copying_ = false;
    if (sent && !db_.putCopyEnd(nullptr)) refused_ = true;
    std::vector<PostgresResult> results;
    while (PostgresResult r = db_.next()) results.push_back(std::move(r));
    const bool putFailed = refused_;
    refused_ = false;
    // A COPY that ends says how, taken or not.
    if (results.empty()) {
        fail("cannot end the copy: " + db_.error());
        return std::nullopt;
    }
    std::optional<Refusal> refusal = refusalOf(results);
    if (!refusal && putFailed && !failed()) fail("cannot send rows: " + db_.error());
    before_ = refusal ? kUndoSavepoint : kRenewSavepoint;
    return failed() ? std::nullopt : refusal;
}

std::optional<Refusal> PostgresRowBatches::refusalOf(const std::vector<PostgresResult>& results) {
    const pg_result* failed = nullptr;
    for (const PostgresResult& r : results) {
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK && failed == nullptr) failed = r.get();
    }
    if (PQstatus(db_.handle()) != CONNECTION_OK) {
        fail("the connection to the server was lost: " + db_.resultError(failed));
        return std::nullopt;
    }
    if (failed == nullptr) return std::nullopt;
    if (!refusesTheRows(failed)) {
        fail("the server refused the rows: " + db_.resultError(failed));
        return std::nullopt;
    }
    Refusal refusal;
    const char* primary = PQresultErrorField(failed, PG_DIAG_MESSAGE_PRIMARY);
    refusal.reason = oneLine(primary != nullptr ? primary : PQresultErrorMessage(failed));
    const char* context = PQresultErrorField(failed, PG_DIAG_CONTEXT);
    if (const auto line = copyLine(context != nullptr ? context : "", table_)) {
        refusal.row = line->first;
        const std::string_view column = contextColumn(line->second);
        if (!column.empty()) refusal.reason += ", column " + quoteIdentifier(column);
    }
    if (const char* detail = PQresultErrorField(failed, PG_DIAG_MESSAGE_DETAIL)) {
        std::string text = oneLine(detail);
        if (!text.empty() && text.back() == '.') text.pop_back();
        refusal.reason += " (" + text + ")";
    }
    refusal.reason = db_.redact(std::move(refusal.reason));
    return refusal;
}

bool PostgresRowBatches::added(uint64_t record) {
    batch_.add(record);
    if (!copying_ && !startCopy()) return false;
    // The first piece of a batch goes soon: the server waits for it.
    if (batch_.byteCount() - sent_ >= (sent_ == 0 ? kFirstPieceBytes : kPieceBytes)) {
        const std::string_view rest = std::string_view(batch_.bytes()).substr(sent_);
        if (put(rest)) {
            sent_ = batch_.byteCount();
        } else {
            return endBatch();  // the server refused a row of it
        }
    }
    return batch_.byteCount() < kBatchBytes || endBatch();
}

// The batch's COPY ended, and the rows of a refused batch sent again in
// parts.
bool PostgresRowBatches::endBatch() {
    if (!copying_) return !failed();
    std::string trailer;
    if (binary_) BinaryCopyRows::appendTrailer(trailer);
    const bool sent = put(std::string_view(batch_.bytes()).substr(sent_)) && put(trailer);
    std::optional<Refusal> refusal = endCopy(sent);
    if (refusal) {
        sendRefusedRows(
            batch_.size(), *refusal, [this](size_t from, size_t to) { return sendRows(from, to); },
            [this](size_t row, const std::string& reason) {
                return setAside_(batch_.record(row), batch_.rows(row, row + 1), reason) ||
                       fail("the refused rows cannot be set aside");
            },
            [this] { return failed(); });
    }
    batch_.clear();
    sent_ = 0;
    return !failed();
}

std::optional<Refusal> PostgresRowBatches::sendRows(size_t from, size_t to) {
    if (!startCopy()) return std::nullopt;
    const std::string_view rows = batch_.rows(from, to);
    bool sent = true;
    for (size_t at = 0; sent && at < rows.size(); at += kPieceBytes) {
        sent = put(rows.substr(at, kPieceBytes));
    }
    if (sent && binary_) {
        std::string trailer;
        BinaryCopyRows::appendTrailer(trailer);
        sent = put(trailer);
    }
    return endCopy(sent);
}

bool PostgresRowBatches::end() {
    if (!endBatch()) return false;
    if (before_ != kUndoSavepoint) return true;
    // The last send was refused: the transaction goes back to the savepoint.
    std::vector<PostgresResult> results;
    if (!db_.send("ROLLBACK TO SAVEPOINT smdcat_rows") || !db_.finish(&results)) {
        return fail("cannot end the savepoint: " +
                    db_.resultError(results.empty() ? nullptr : results.back().get()));
    }
    before_.clear();
    return true;
}

void PostgresRowBatches::abandon() {
    if (!copying_) return;
    copying_ = false;
    if (db_.putCopyEnd("the file is not loaded")) {
        while (PostgresResult r = db_.next()) {
        }
    }
}

}  // namespace smdcat
