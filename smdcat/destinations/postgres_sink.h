// SPDX-License-Identifier: MIT
// Loading tables into a PostgreSQL server through libpq: one table per input
// file, made (or appended to) and filled with the COPY protocol inside one
// transaction, so that a file that fails leaves the database as it was.
//
// Statements of a file: BEGIN, the advisory lock of the table's name (so
// that two runs making or appending to one table take turns), CREATE TABLE,
// COPY and COMMIT, sent as one command: the server answers with the COPY,
// takes the rows, and commits when they end whole (a file that ends
// damaged ends the COPY with a failure instead, which skips the COMMIT, and
// is rolled back). Appending or replacing looks the table up first (one
// statement more). Rows go in binary (pg_binary_copy.h) or, with
// --copy-format text, as text (pg_copy.h); the server stores the same
// values either way.
//
// What the owner's options add, in the same transaction: --create-schema
// the schema (under its own advisory lock) before the table's lock;
// --before, after that lock, sent first and alone (each statement through
// the extended protocol, which takes only one); --truncate a TRUNCATE after
// the lookup; after the rows (then each its own statement, the COMMIT last)
// the key and indexes of --pk and --index, when this load made the table,
// and --after. The transaction must still be open after each statement of
// the user's (checked), so that nothing of the file commits early. A --cast
// to a type other than ours sends the rows as text COPY data, which the
// server casts.
//
// With the load ledger (query/ledger.h) the transaction is longer: BEGIN,
// the file's advisory lock and its lookup in the ledger first (a file the
// ledger has as it is now goes no further), then the table's lock, CREATE
// and COPY as above, and after the rows the ledger's row and COMMIT, each
// its own statement, since the ledger's row needs the content hash that
// only the end of the rows gives.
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

#include "destinations/load_preview.h"
#include "destinations/pg_connection.h"
#include "destinations/pg_row_batches.h"
#include "destinations/rejects.h"
#include "destinations/table_load.h"
#include "formats/format_sql.h"
#include "formats/pg_binary_copy.h"
#include "formats/sink.h"
#include "formats/table_keys.h"
#include "ledger.h"
#include "options.h"

namespace smdcat {

// Besides what both loads take (table_load.h): the source column is a TEXT
// column of sourceName; --before runs after the table's lock; with rejects,
// the rows go in batches, each a COPY in a savepoint (pg_row_batches.h).
struct PostgresTarget : TableLoad {
    std::string table;  // cut to 63 bytes by the sink
    bool raw = false;   // 8-byte cells as BYTEA
    std::string sourceName;
    CopyFormat format = CopyFormat::Binary;
    std::string path;           // the file that the ledger stats
    bool createSchema = false;  // the connection's schema made, when missing, in the transaction
    // The table that the file's own name gives as it is (--names asis), when
    // the style gives another: an --append that finds no table refuses the
    // file when this one exists (made by an older smdcat) instead of making a
    // second table beside it.
    std::string asIsTable;
    // --dry-run, a file of --table after a first that would make (or
    // replace) the table: it would find that table, made of the same
    // columns, not the one there now.
    bool previewMadeByEarlier = false;
};

// The statements of a load that surround its rows, as the sink sends them
// (and as a dry run would show them). qualified is "schema"."table".
std::string postgresCreateTableSql(const std::string& qualified,
                                   const std::vector<std::string>& names,
                                   const std::vector<std::string>& types);
std::string postgresTruncateSql(const std::string& qualified);
// The schema made when missing, under an advisory lock of its name (so that
// two runs making it take turns) and without the server's notice that it
// exists. schemaPrefix is "schema"., as PostgresConnection gives it.
std::vector<std::string> postgresCreateSchemaSql(const std::string& schemaPrefix);

// One table's load. begin() opens the transaction, makes the table (or
// checks the one it appends to) and starts the COPY; rows go to the server
// in pieces of kChunkBytes. Nothing is permanent until commit(); rollback(), or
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
    // The table would not take the file at all: it exists (and is to be
    // neither replaced nor appended to), or does not fit the rows.
    bool refused() const { return refused_; }
    // Why the ledger says that the file is in the table already; empty when
    // it is not. The load then commits nothing (commit() rolls it back).
    const std::string& skipped() const { return skipped_; }

    // Ends the COPY and commits. False, with error(), if that fails (the
    // transaction is then rolled back).
    bool commit();
    void rollback();

    static constexpr size_t kChunkBytes = 1 << 16;

  private:
    void fail(std::string message);
    void refuse(std::string message);
    bool startCopy(const std::string& sql, const char* what, bool* duplicate = nullptr);
    bool stillUtf8(const char* option);
    bool schemaToMake();
    bool schemaMissing();
    bool startTable(const std::string& quoted);
    bool startLoad(const std::string& quoted, std::vector<std::string> head);
    bool startAppendOrReplace(const std::string& quoted, std::vector<std::string> head);
    bool commitPreview();
    bool schemaThere();
    bool refuseExisting(const std::string& quoted);
    bool asIsTableExists();
    bool takesTheRows(const pg_result* found, const std::string& quoted);
    // --dry-run: whether this role may do what the action needs (make the
    // table in its schema, drop, fill or empty it); said as the server
    // would when it may not.
    bool mayDoAsPreviewed(const std::string& action);
    std::string createStatement() const;
    std::string copyStatement() const;
    std::vector<LoadPreview::Step> copySteps(std::vector<LoadPreview::Step> steps) const;
    bool runCommand(const std::string& sql, const char* what);
    bool runStatement(const std::string& sql, const char* what);
    bool runAround(const std::vector<std::string>& statements, const char* option);
    bool finishStepwise();
    bool sendChunk();
    bool endCopy(const char* failure);
    std::string resultError(const pg_result* r) const;
    std::string resultErrorAndDetail(const pg_result* r) const;
    bool execParams(const std::string& sql, const std::vector<std::string>& params,
                    const char* what, std::vector<PostgresResult>* results = nullptr);
    bool takeLock(smdquery::ledger::LockKeys keys, const char* what);
    bool makeLedger();
    bool lookUpFile();
    bool recordFile();
    std::string rowsFailure(const pg_result* r) const;
    // The end of the rows; --on-error rows: the rows set aside.
    bool endRows();
    bool writeSetAside();
    bool setAsideSent(uint64_t record, std::string_view row, const std::string& reason);
    void setAsideHere(uint64_t record, std::span<const Cell> cells, const std::string& reason);

    PostgresConnection& db_;
    const PostgresTarget target_;
    std::vector<smdquery::SqlType> types_;
    uint32_t origin_ = 0;
    std::vector<std::string> names_;        // of the table's columns, the source column included
    std::vector<std::string> shown_;        // their types as format_type() shows them
    std::string qualified_;                 // "schema"."table", as every statement names it
    std::vector<std::string> copyColumns_;  // appending: the table's column of each file column
    std::string sourceCell_;  // text COPY: the source column's cell: tab, escaped name, newline
    std::vector<const std::string*> casts_;  // --cast of each of the file's columns, or null
    TableKeys keys_;
    bool made_ = false;  // this load makes the table (and so its key and indexes)
    // The COMMIT goes with the COPY in one command: nothing runs after the rows.
    bool commitsWithCopy_ = true;
    std::unique_ptr<BinaryCopyRows> binary_;  // binary COPY: the rows' encoder
    std::string chunk_;
    uint64_t rows_ = 0;
    std::string ledger_;  // "schema"."ledger"; empty: no ledger
    std::optional<smdquery::ledger::Stamp> stamp_;
    std::optional<smdquery::ledger::Entry> entry_;
    smdquery::ledger::ContentHash hash_;
    std::string skipped_;
    bool open_ = false;
    bool copying_ = false;
    std::string error_;
    bool refused_ = false;
    std::unique_ptr<PostgresRowBatches> batches_;  // --on-error rows, once its COPY runs
    size_t fileColumns_ = 0;                       // the table's columns of the file
    std::vector<Cell> rejectedCells_;
    bool ledgerThere_ = true;  // a dry run's ledger exists (a load makes it)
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
