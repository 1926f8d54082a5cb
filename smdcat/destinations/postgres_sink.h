// SPDX-License-Identifier: MIT
// Loading tables into a PostgreSQL server through libpq: one table per input
// file, made (or appended to) and filled with the COPY protocol inside one
// transaction, so that a file that fails leaves the database as it was.
//
// Types: TEXT, BIGINT, DOUBLE PRECISION, DATE, TIME and (with raw) BYTEA, as
// the typing pass decided them; a column that carries no values is TEXT and
// holds only nulls. Names are cut to PostgreSQL's 63 bytes, as in the SQL
// text. No message ever holds the password: every text from libpq passes
// through the redaction of the connection's own password first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/sink.h"
#include "ledger.h"

struct pg_conn;

namespace smdcat {

// Whether libpq can parse a connection string or URI ("" takes everything
// from libpq's environment: PGHOST, PGDATABASE, a service file, ...), and the
// sentence that refuses one it cannot (libpq's own quotes pieces of the
// string, which may hold the password).
bool connectionStringParses(const std::string& conninfo);
inline constexpr const char* kUnparsableConnectionString =
    "--postgres: not a valid connection string (key=value ... or postgresql://...)";

class PostgresConnection {
  public:
    // Connects with a libpq connection string or URI. Null, with a sentence
    // in *error, when that fails.
    static std::unique_ptr<PostgresConnection> open(const std::string& conninfo,
                                                    std::string* error);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    pg_conn* handle() const { return conn_; }
    // The load ledger of that (qualified) name is known to exist.
    bool ledgerMade(const std::string& ledger) const { return ledgerMade_ == ledger; }
    void setLedgerMade(const std::string& ledger) { ledgerMade_ = ledger; }
    // libpq's last error, one line, without the password.
    std::string error() const;
    // text with every occurrence of the password replaced.
    std::string redact(std::string text) const;

  private:
    PostgresConnection(pg_conn* conn, std::vector<std::string> secrets)
        : conn_(conn), secrets_(std::move(secrets)) {}

    pg_conn* conn_;
    std::vector<std::string> secrets_;
    std::string ledgerMade_;
};

struct PostgresTarget {
    std::string table;         // cut to 63 bytes by the sink
    bool replace = false;      // drop an existing table of that name first
    bool append = false;       // add to an existing table whose columns match
    bool raw = false;          // 8-byte cells as BYTEA
    std::string sourceColumn;  // empty: none; else a last TEXT column of sourceName
    std::string sourceName;
    // The load ledger (query/ledger.h): its table, empty for none; the file
    // to stat; whether a changed file replaces its old rows (by sourceColumn).
    std::string ledger;
    std::string path;
    bool reloadChanged = false;
};

// One table's load. begin() opens the transaction, makes the table (or
// checks the one it appends to) and starts the COPY; rows go to the server
// in large pieces. Nothing is permanent until commit(); rollback(), or
// destroying the sink first, undoes all of it.
class PostgresSink final : public TableSink {
  public:
    PostgresSink(PostgresConnection& db, PostgresTarget target);
    ~PostgresSink() override;
    PostgresSink(const PostgresSink&) = delete;
    PostgresSink& operator=(const PostgresSink&) = delete;

    void begin(const TableInfo& info, std::span<const Column> columns) override;
    void row(std::span<const Cell> cells) override;
    void end() override {}
    bool ok() const override { return error_.empty(); }

    const std::string& error() const { return error_; }
    bool started() const { return open_; }
    // Why the ledger says that the file is in the table already; empty when
    // it is not. The load then commits nothing (commit() rolls it back).
    const std::string& skipped() const { return skipped_; }

    // Ends the COPY and commits. False, with error(), if that fails (the
    // transaction is then rolled back).
    bool commit();
    void rollback();

    static constexpr size_t kChunkBytes = 1 << 20;

  private:
    struct ExistingColumn {
        std::string name;
        std::string type;
    };
    void fail(std::string message);
    bool exec(const std::string& sql, const char* what);
    bool prepareTable(const std::string& name, const std::vector<std::string>& names,
                      const std::vector<std::string>& types);
    std::vector<ExistingColumn> existingColumns(const std::string& oid);
    bool sendChunk();
    bool endCopy(const char* failure);
    bool execParams(const std::string& sql, const std::vector<std::string>& params,
                    const char* what);
    bool makeLedger();
    bool lookUpFile();
    bool recordFile();

    PostgresConnection& db_;
    const PostgresTarget target_;
    std::vector<smdquery::SqlType> types_;
    uint32_t origin_ = 0;
    std::string qualified_;   // "schema"."table", as every statement names it
    std::string sourceCell_;  // the source column's cell: tab, escaped name, newline
    std::string chunk_;
    std::string ledger_;  // "schema"."ledger"; empty: no ledger
    std::optional<smdquery::ledger::Stamp> stamp_;
    std::optional<smdquery::ledger::Entry> entry_;
    smdquery::ledger::ContentHash hash_;
    uint64_t rows_ = 0;
    std::string skipped_;
    bool open_ = false;
    bool copying_ = false;
    std::string error_;
};

// A table of that name (cut to 63 bytes) exists in the schema where a load
// would make it; false also when the server cannot say.
bool postgresTableExists(PostgresConnection& db, const std::string& table);

// The ledger has a committed row of the file in that table with its name,
// size and time as they are now: it is loaded, and no lock is needed to
// know it. False also when the ledger or the file cannot be read.
bool postgresLedgerHas(PostgresConnection& db, const std::string& ledger, const std::string& table,
                       const std::string& path);

}  // namespace smdcat
