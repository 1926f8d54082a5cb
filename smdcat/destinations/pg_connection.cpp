// SPDX-License-Identifier: MIT
#include "destinations/pg_connection.h"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "formats/format_sql.h"
#include "run/interrupt.h"
#include "run/messages.h"

namespace smdcat {

namespace {

using Clock = std::chrono::steady_clock;

// How long a poll lasts before the interruption is looked at again.
constexpr int kStepMilliseconds = 100;
// How long the server has to answer a cancel before the connection is given up.
constexpr auto kCancelGrace = std::chrono::seconds(5);

enum class SocketWait { Ready, Failed, Interrupted, TimedOut };

// Waits until the socket is ready for events, the deadline passes (none:
// never) or the run is interrupted.
SocketWait waitSocket(int fd, short events, std::optional<Clock::time_point> deadline) {
    if (fd < 0) return SocketWait::Failed;
    for (;;) {
        if (interruption() != 0) return SocketWait::Interrupted;
        int step = kStepMilliseconds;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return SocketWait::TimedOut;
            step = static_cast<int>(std::min<long long>(step, left.count()));
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, step);
        if (n > 0) return SocketWait::Ready;
        if (n < 0 && errno != EINTR) return SocketWait::Failed;
    }
}

// connect_timeout of the connection string, else PGCONNECT_TIMEOUT, else
// the default; 0 (as libpq reads it) waits without a limit.
int connectTimeout(const char* given) {
    if (given == nullptr || *given == '\0') given = std::getenv("PGCONNECT_TIMEOUT");
    if (given == nullptr || *given == '\0') return kDefaultConnectTimeoutSeconds;
    int seconds = 0;
    const std::string_view s(given);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), seconds);
    if (ec != std::errc() || end != s.data() + s.size()) return kDefaultConnectTimeoutSeconds;
    return seconds <= 0 ? 0 : std::max(seconds, 2);  // libpq's own least
}

}  // namespace

void PostgresResultCloser::operator()(pg_result* r) const { PQclear(r); }

std::string oneLine(std::string_view text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        while (!line.empty() && (line.front() == '\t' || line.front() == ' '))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
        if (!line.empty()) {
            if (!out.empty()) out += "; ";
            out += line;
        }
        start = nl + 1;
    }
    return out;
}

bool connectionStringParses(const std::string& conninfo) {
    char* parseError = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &parseError);
    PQfreemem(parseError);
    PQconninfoFree(parsed);
    return parsed != nullptr;
}

std::unique_ptr<PostgresConnection> PostgresConnection::open(const PostgresSettings& settings,
                                                             std::string* error) {
    // The password as the connection string gives it (also inside a URI),
    // as PGPASSWORD gives it, and as libpq finally used it (a password file).
    std::vector<std::string> secrets;
    char* parseError = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(settings.conninfo.c_str(), &parseError);
    if (parsed == nullptr) {
        // libpq's sentence quotes pieces of the string, which may hold the
        // password: not repeated.
        PQfreemem(parseError);
        *error = kUnparsableConnectionString;
        return nullptr;
    }
    const char* timeout = nullptr;
    for (const PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
        const std::string_view key(o->keyword);
        if (o->val == nullptr || *o->val == '\0') continue;
        if (key == "password") secrets.emplace_back(o->val);
        if (key == "connect_timeout") timeout = o->val;
    }
    const int seconds = connectTimeout(timeout);
    PQconninfoFree(parsed);
    if (const char* p = std::getenv("PGPASSWORD"); p != nullptr && *p != '\0') {
        secrets.emplace_back(p);
    }

    // The connection string first, so that the client encoding after it wins.
    const char* keys[] = {"dbname", "client_encoding", nullptr};
    const char* values[] = {settings.conninfo.c_str(), "UTF8", nullptr};
    PGconn* conn = PQconnectStartParams(keys, values, 1);
    if (conn == nullptr) {
        *error = "cannot connect to PostgreSQL: out of memory";
        return nullptr;
    }
    std::unique_ptr<PostgresConnection> db(
        new PostgresConnection(conn, settings, std::move(secrets), seconds));
    if (!db->connectPoll(conn, error) || !db->askFacts(error)) return nullptr;
    return db;
}

PostgresConnection::PostgresConnection(pg_conn* conn, PostgresSettings settings,
                                       std::vector<std::string> secrets, int connectTimeout)
    : conn_(conn),
      settings_(std::move(settings)),
      secrets_(std::move(secrets)),
      connectTimeout_(connectTimeout) {}

PostgresConnection::~PostgresConnection() { PQfinish(conn_); }

// Drives a connect (or a reconnect, which PQresetStart began) to its end.
bool PostgresConnection::connectPoll(pg_conn* conn, std::string* error) {
    const bool reset = conn == nullptr;
    if (reset) conn = conn_;
    std::optional<Clock::time_point> deadline;
    if (connectTimeout_ > 0) deadline = Clock::now() + std::chrono::seconds(connectTimeout_);
    PostgresPollingStatusType state =
        PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        const SocketWait w =
            waitSocket(PQsocket(conn), state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
        if (w == SocketWait::Interrupted) {
            *error = "cannot connect to PostgreSQL: interrupted";
            return false;
        }
        if (w == SocketWait::TimedOut) {
            *error =
                fmt::format("cannot connect to PostgreSQL: no answer within {} s (connect_timeout)",
                            connectTimeout_);
            return false;
        }
        state = reset ? PQresetPoll(conn) : PQconnectPoll(conn);
    }
    if (state == PGRES_POLLING_FAILED) {
        *error = "cannot connect to PostgreSQL: " + redact(oneLine(PQerrorMessage(conn)));
        return false;
    }
    if (const char* p = PQpass(conn); p != nullptr && *p != '\0') {
        if (std::find(secrets_.begin(), secrets_.end(), p) == secrets_.end())
            secrets_.emplace_back(p);
    }
    if (PQsetnonblocking(conn, 1) != 0) {
        *error = "cannot connect to PostgreSQL: " + redact(oneLine(PQerrorMessage(conn)));
        return false;
    }
    PQsetNoticeReceiver(conn, &PostgresConnection::onNotice, this);
    return true;
}

// What smdcat sets in each session it opens, ending in "; " (or nothing).
std::string PostgresConnection::ownSettingsSql() const {
    if (!settings_.lockTimeoutSeconds) return {};
    const double ms = std::ceil(*settings_.lockTimeoutSeconds * 1000);
    return fmt::format("SET lock_timeout = {}; ", std::max(1.0, ms));
}

// The facts of the connection that every file would otherwise ask again.
bool PostgresConnection::askFacts(std::string* error) {
    std::string sql = ownSettingsSql();
    sql += "SELECT current_schema()";
    std::vector<PostgresResult> results;
    if (!send(sql) || !finish(&results) || results.empty() ||
        PQntuples(results.back().get()) != 1) {
        *error = "cannot ask the server for its schema: " +
                 (results.empty() ? this->error()
                                  : redact(oneLine(PQresultErrorMessage(results.back().get()))));
        return false;
    }
    const pg_result* schema = results.back().get();
    schemaPrefix_ =
        PQgetisnull(schema, 0, 0) ? "" : quoteIdentifier(PQgetvalue(schema, 0, 0)) + ".";
    if (!settings_.schema.empty()) {
        schemaPrefix_ = quoteIdentifier(utf8Prefix(settings_.schema, kPostgresqlNameBytes)) + ".";
    }
    return true;
}

std::string PostgresConnection::error() const {
    if (givenUp_) return "the server did not answer the cancel of the interrupted statement";
    return redact(oneLine(PQerrorMessage(conn_)));
}

std::string PostgresConnection::redact(std::string text) const {
    for (const std::string& secret : secrets_) {
        for (size_t at; (at = text.find(secret)) != std::string::npos;) {
            text.replace(at, secret.size(), "********");
        }
    }
    return text;
}

std::string PostgresConnection::resultError(const pg_result* r) const {
    if (r == nullptr) return error();
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    if (primary == nullptr) return redact(oneLine(PQresultErrorMessage(r)));
    std::string text = primary;
    if (const char* context = PQresultErrorField(r, PG_DIAG_CONTEXT)) {
        text += fmt::format(" ({})", oneLine(context));
    }
    return redact(std::move(text));
}

void PostgresConnection::onNotice(void* self, const pg_result* notice) {
    auto& db = *static_cast<PostgresConnection*>(self);
    // A trigger may speak for every row: the messages of a file stay few.
    if (++db.notices_ > kMaxNotices) {
        if (db.notices_ == kMaxNotices + 1) {
            const std::string more =
                fmt::format("the server's notices after the first {} are not shown", kMaxNotices);
            message(db.subject_.empty() ? more : db.subject_ + ": " + more);
        }
        return;
    }
    const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char* primary = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
    std::string text = fmt::format("server {}: {}", severity != nullptr ? severity : "NOTICE",
                                   primary != nullptr ? oneLine(primary) : std::string());
    if (const char* detail = PQresultErrorField(notice, PG_DIAG_MESSAGE_DETAIL)) {
        text += " (" + oneLine(detail) + ")";
    }
    text = db.redact(std::move(text));
    message(db.subject_.empty() ? text : db.subject_ + ": " + text);
}

// Waits for the socket. An interruption tells the server to stop the
// statement and gives it a while to say so; then the connection is given up.
PostgresConnection::Wait PostgresConnection::waitFor(short events) {
    for (;;) {
        if (givenUp_) return Wait::Interrupted;
        if (interruption() != 0 && !cancelled_) {
            interrupted_ = cancelled_ = true;
            cancelDeadline_ = Clock::now() + kCancelGrace;
            // Sent from a thread of its own: a server that does not answer
            // its connect cannot hold this wait past its bound.
            if (PGcancel* cancel = PQgetCancel(conn_)) {
                std::thread([cancel] {
                    char reason[256];
                    PQcancel(cancel, reason, sizeof reason);
                    PQfreeCancel(cancel);
                }).detach();
            }
        }
        int step = kStepMilliseconds;
        if (cancelled_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  cancelDeadline_ - Clock::now())
                                  .count();
            if (left <= 0) givenUp_ = true;
            step = static_cast<int>(std::clamp<long long>(left, 1, step));
        }
        pollfd p{PQsocket(conn_), events, 0};
        const int n = givenUp_ || p.fd < 0 ? -1 : ::poll(&p, 1, step);
        if (n > 0) return Wait::Ready;
        if (n < 0 && (givenUp_ || p.fd < 0 || errno != EINTR)) {
            return givenUp_ ? Wait::Interrupted : Wait::Failed;
        }
    }
}

// Sends all that libpq holds, reading what the server says meanwhile.
bool PostgresConnection::flush() {
    for (;;) {
        const int r = PQflush(conn_);
        if (r == 0) return true;
        if (r < 0) return false;
        if (waitFor(POLLIN | POLLOUT) != Wait::Ready) return false;
        if (PQconsumeInput(conn_) == 0) return false;
    }
}

bool PostgresConnection::send(const std::string& sql) {
    return !givenUp_ && PQsendQuery(conn_, sql.c_str()) == 1 && flush();
}

bool PostgresConnection::sendParams(const char* sql, const std::vector<std::string>& params) {
    std::vector<const char*> values(params.size());
    std::transform(params.begin(), params.end(), values.begin(),
                   [](const std::string& p) { return p.c_str(); });
    return !givenUp_ &&
           PQsendQueryParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                             nullptr, nullptr, 0) == 1 &&
           flush();
}

PostgresResult PostgresConnection::next() {
    while (PQisBusy(conn_) == 1) {
        if (waitFor(POLLIN) != Wait::Ready || PQconsumeInput(conn_) == 0) {
            // The results that cannot come mean a connection that is no use.
            givenUp_ = givenUp_ || PQstatus(conn_) == CONNECTION_OK;
            return nullptr;
        }
    }
    return PostgresResult(PQgetResult(conn_));
}

bool PostgresConnection::finish(std::vector<PostgresResult>* results) {
    bool ok = true;
    while (PostgresResult r = next()) {
        const ExecStatusType status = PQresultStatus(r.get());
        ok = ok &&
             (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN);
        const bool copy = status == PGRES_COPY_IN;
        results->push_back(std::move(r));
        if (copy) return ok;
    }
    return ok && !givenUp_ && !results->empty();
}

bool PostgresConnection::discardCopyOut() {
    for (;;) {
        char* buffer = nullptr;
        const int n = PQgetCopyData(conn_, &buffer, 1);
        if (buffer != nullptr) PQfreemem(buffer);
        if (n > 0) continue;
        if (n == -1) return true;
        if (n == -2 || waitFor(POLLIN) != Wait::Ready || PQconsumeInput(conn_) == 0) {
            givenUp_ = givenUp_ || PQstatus(conn_) == CONNECTION_OK;
            return false;
        }
    }
}

bool PostgresConnection::putCopyData(std::string_view bytes) {
    for (;;) {
        const int r = PQputCopyData(conn_, bytes.data(), static_cast<int>(bytes.size()));
        if (r == 1) break;
        if (r < 0 || waitFor(POLLOUT) != Wait::Ready || PQflush(conn_) < 0) return false;
    }
    // No more than this piece waits in memory.
    return flush();
}

bool PostgresConnection::putCopyEnd(const char* failure) {
    for (;;) {
        const int r = PQputCopyEnd(conn_, failure);
        if (r == 1) break;
        if (r < 0 || waitFor(POLLOUT) != Wait::Ready || PQflush(conn_) < 0) return false;
    }
    return flush();
}

bool PostgresConnection::reusable() const {
    return !givenUp_ && PQstatus(conn_) == CONNECTION_OK &&
           PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

bool PostgresConnection::stillReusable() {
    pollfd p{PQsocket(conn_), POLLIN, 0};
    if (p.fd >= 0 && ::poll(&p, 1, 0) > 0) {
        subject_.clear();  // what it says is of no file
        PQconsumeInput(conn_);
    }
    return reusable();
}

bool PostgresConnection::reconnect(std::string* error) {
    interrupted_ = cancelled_ = givenUp_ = false;
    if (PQresetStart(conn_) != 1) {
        *error = "cannot connect to PostgreSQL again: " + this->error();
        return false;
    }
    userSqlRan_ = false;
    return connectPoll(nullptr, error) && askFacts(error);
}

// DISCARD ALL puts every setting back to the session's start (the
// connection string's client_encoding among them) and drops what else the
// session holds; smdcat's own settings then go back on.
bool PostgresConnection::freshSession(std::string* error) {
    if (!userSqlRan_) return true;
    // DISCARD ALL alone: in a command of several statements it would be in
    // a transaction, where it cannot run.
    for (const std::string& sql : {std::string("DISCARD ALL"), ownSettingsSql()}) {
        std::vector<PostgresResult> results;
        if (!sql.empty() && (!send(sql) || !finish(&results))) {
            *error =
                "cannot reset the session after the last file's --before and --after: " +
                (results.empty() ? this->error()
                                 : redact(oneLine(PQresultErrorMessage(results.back().get()))));
            return false;
        }
    }
    userSqlRan_ = false;
    return true;
}

}  // namespace smdcat
