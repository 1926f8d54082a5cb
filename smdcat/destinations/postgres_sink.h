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
#include <span>
#include <string>
#include <vector>

#include "destinations/rejects.h"
#include "destinations/row_batch.h"
#include "formats/format_sql.h"
#include "formats/sink.h"
#include "options.h"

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
    // libpq's last error, one line, without the password.
    std::string error() const;
    // text with every occurrence of the password replaced.
    std::string redact(std::string text) const;

  private:
    PostgresConnection(pg_conn* conn, std::vector<std::string> secrets)
        : conn_(conn), secrets_(std::move(secrets)) {}

    pg_conn* conn_;
    std::vector<std::string> secrets_;
};

struct PostgresTarget {
    std::string table;                       // cut to 63 bytes by the sink
    bool replace = false;                    // drop an existing table of that name first
    bool append = false;                     // add to an existing table whose columns match
    bool truncate = false;                   // as append, the table emptied first (TRUNCATE)
    std::vector<std::string> before, after;  // SQL around the rows, in the transaction
    std::vector<ColumnCast> casts;           // --cast: a made table's own types
    bool raw = false;                        // 8-byte cells as BYTEA
    std::string sourceColumn;                // empty: none; else a last TEXT column of sourceName
    std::string sourceName;
    // --on-error rows: the rows go in batches of a COPY each (streamed in
    // pieces as the plain load), inside a savepoint, and a row that the
    // server refuses goes here (row_batch.h).
    RejectedRows* rejects = nullptr;
    uint64_t firstRecord = 1;  // the record number of the first row
    NulBytes nul = NulBytes::Keep;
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
    // --on-error rows: the last batch goes in, so that every refused row is
    // known before the load ends.
    void end() override;
    bool ok() const override { return error_.empty(); }

    const std::string& error() const { return error_; }
    bool started() const { return open_; }
    // --nul strip or replace: the NUL bytes taken out of texts.
    uint64_t nulBytes() const { return nulBytes_; }

    // Ends the COPY and commits. False, with error(), if that fails (the
    // transaction is then rolled back).
    bool commit();
    void rollback();

    static constexpr size_t kChunkBytes = 1 << 20;
    static constexpr size_t kBatchBytes = 2 << 20;

  private:
    struct ExistingColumn {
        std::string name;
        std::string type;
    };
    void fail(std::string message);
    bool exec(const std::string& sql, const char* what);
    // --before or --after: false when one fails (said).
    bool runAround(const std::vector<std::string>& statements, const char* option);
    bool prepareTable(const std::string& name, const std::vector<std::string>& names,
                      const std::vector<std::string>& types);
    std::vector<ExistingColumn> existingColumns(const std::string& oid);
    bool sendChunk();
    bool endCopy(const char* failure);
    // --on-error rows: a batch's savepoint and COPY, its rows as they come,
    // and its end, where refused rows are found and set aside.
    bool startBatch();
    void putBatch();
    void endBatch();
    std::optional<Refusal> endSavepointCopy();
    std::optional<Refusal> copyInSavepoint(std::string_view rows);

    PostgresConnection& db_;
    const PostgresTarget target_;
    std::vector<smdquery::SqlType> types_;
    std::vector<const std::string*> casts_;  // --cast of each column, or null
    uint32_t origin_ = 0;
    std::string qualified_;   // "schema"."table", as every statement names it
    std::string sourceCell_;  // the source column's cell: tab, escaped name, newline
    std::string chunk_;
    bool open_ = false;
    bool copying_ = false;
    std::string error_;
    // The row's cells with their NUL bytes mended (--nul), or the row itself.
    std::span<const Cell> mended(std::span<const Cell> cells);
    std::vector<Cell> mendedCells_;
    std::vector<std::string> mendedTexts_;
    uint64_t nulBytes_ = 0;
    RowBatch batch_;
    bool batchOpen_ = false;  // its savepoint made and its COPY started
    size_t batchSent_ = 0;    // the bytes of the batch put to the COPY
    std::string line_;
    uint64_t seen_ = 0;  // the rows handed to the sink
};

// A table of that name (cut to 63 bytes) exists in the schema where a load
// would make it; false also when the server cannot say.
bool postgresTableExists(PostgresConnection& db, const std::string& table);

}  // namespace smdcat
