// SPDX-License-Identifier: MIT
// One connection to a PostgreSQL server through libpq, on which no wait is
// without a bound and every wait gives way to the run's interruption.
//
// The socket is non-blocking and every wait is one loop (waitFor) that polls
// it in short steps and looks at interruption() between them. A connect ends
// at its timeout: connect_timeout of the connection string, else
// PGCONNECT_TIMEOUT, else 30 s. A statement waits as long as the server
// works on it (a lock wait is bounded by --lock-timeout, the server's
// lock_timeout), but an interruption sends the server a cancel (PQcancel)
// and waits a few seconds more for its answer; after that the connection is
// given up, which makes the server roll back what it held.
//
// What the connection asks of the server once, when it opens: the schema
// where CREATE TABLE puts a table (unless the settings name one). The server's notices and warnings
// go through smdcat's messages, named after the file being loaded, in the order they come. No
// message holds the password: every text from libpq passes through redact() first.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace smdcat {

struct PostgresResultCloser {
    void operator()(pg_result* r) const;
};
using PostgresResult = std::unique_ptr<pg_result, PostgresResultCloser>;

// What a connection needs besides its connection string.
struct PostgresSettings {
    std::string conninfo;
    std::optional<double> lockTimeoutSeconds;  // none: the server's own (no limit by default)
    std::string schema;  // --db-schema: where the tables go; empty: the current schema
};

inline constexpr int kDefaultConnectTimeoutSeconds = 30;

// Whether libpq can parse a connection string or URI ("" takes everything
// from libpq's environment: PGHOST, PGDATABASE, a service file, ...), and the
// sentence that refuses one it cannot (libpq's own quotes pieces of the
// string, which may hold the password).
bool connectionStringParses(const std::string& conninfo);
inline constexpr const char* kUnparsableConnectionString =
    "--postgres: not a valid connection string (key=value ... or postgresql://...)";

class PostgresConnection {
  public:
    // Connects. Null, with a sentence in *error, when that fails or the run
    // is interrupted first.
    static std::unique_ptr<PostgresConnection> open(const PostgresSettings& settings,
                                                    std::string* error);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    pg_conn* handle() const { return conn_; }
    // libpq's last error, one line, without the password.
    std::string error() const;
    // text with every occurrence of the password replaced.
    std::string redact(std::string text) const;
    // The server's words for a failed statement: the message and, when it
    // says where (a COPY's line and column), that too; error() without r.
    std::string resultError(const pg_result* r) const;

    // "schema"., as a table's name in the schema of CREATE TABLE begins:
    // the settings' schema, or else the current one (empty when no schema
    // is on the search path).
    const std::string& schemaPrefix() const { return schemaPrefix_; }

    // The load ledger of that (qualified) name is known to exist.
    bool ledgerMade(const std::string& ledger) const { return ledgerMade_ == ledger; }
    void setLedgerMade(const std::string& ledger) { ledgerMade_ = ledger; }

    // The name that the server's notices are said under (an input's name);
    // at most kMaxNotices of them are said for each.
    void setSubject(std::string name) {
        subject_ = std::move(name);
        notices_ = 0;
    }
    static constexpr unsigned kMaxNotices = 100;

    // Sends one command (several statements, separated by semicolons, in
    // the simple protocol), or one statement with its text parameters.
    bool send(const std::string& sql);
    bool sendParams(const char* sql, const std::vector<std::string>& params);
    // The next result of what was sent, waited for; null after the last.
    PostgresResult next();
    // The results of what was sent up to the end (or to a COPY, whose
    // result is the last one); true when each says success.
    bool finish(std::vector<PostgresResult>* results);

    // Rows of COPY data into libpq's queue, sent as the socket takes them.
    bool putCopyData(std::string_view bytes);
    // Ends the COPY (failure: the reason to discard it, or null).
    bool putCopyEnd(const char* failure);
    // Reads the rows of a COPY to standard output to their end, and drops
    // them; its result follows. False when the connection fails.
    bool discardCopyOut();

    // An interruption cut a wait short on this connection.
    bool interrupted() const { return interrupted_; }
    // The connection can take a file: it is open, not given up, and holds
    // no transaction.
    bool reusable() const;
    // reusable(), after reading what the server sent meanwhile: a
    // connection that the server ended while it lay unused is found out.
    bool stillReusable();
    // Connects again (the server ended the last connection, say): true
    // when the connection is usable again.
    bool reconnect(std::string* error);

    // SQL of the user's (--before, --after) is about to run: what it leaves
    // in the session (a SET, a role, a temporary table, a prepared
    // statement, a session lock) is of that file alone.
    void userSqlRuns() { userSqlRan_ = true; }
    // The session as the connection opened it, with smdcat's own settings,
    // when user SQL ran on it since; between files, outside a transaction.
    bool freshSession(std::string* error);

  private:
    PostgresConnection(pg_conn* conn, PostgresSettings settings, std::vector<std::string> secrets,
                       int connectTimeout);
    enum class Wait { Ready, Failed, Interrupted, TimedOut };
    Wait waitFor(short events);
    bool flush();
    bool connectPoll(pg_conn* conn, std::string* error);
    bool askFacts(std::string* error);
    std::string ownSettingsSql() const;
    static void onNotice(void* self, const pg_result* notice);

    pg_conn* conn_;
    const PostgresSettings settings_;
    std::vector<std::string> secrets_;
    const int connectTimeout_;
    std::string schemaPrefix_;
    std::string ledgerMade_;
    std::string subject_;
    unsigned notices_ = 0;
    bool interrupted_ = false;
    bool cancelled_ = false;
    bool givenUp_ = false;
    bool userSqlRan_ = false;
    std::chrono::steady_clock::time_point cancelDeadline_;
};

// A message of libpq or the server on one line: its lines joined by "; ".
std::string oneLine(std::string_view text);

}  // namespace smdcat
