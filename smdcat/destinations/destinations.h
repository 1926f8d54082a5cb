// SPDX-License-Identifier: MIT
// Where the tables go: one Destination for each input, made for the
// output that the options choose (standard output, a file of -o, an SQLite
// database, a PostgreSQL server), and what the database outputs share when
// --table puts several files into one table.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "destinations/sqlite_sink.h"
#include "formats/nul_bytes.h"
#include "formats/output_buffer.h"
#include "formats/sink.h"
#include "plan.h"
#include "run/input.h"
#ifdef SMDCAT_POSTGRES
#include "destinations/postgres_sink.h"
#endif

namespace smdcat {

// Where the tables go: one of these for each input. begin() gives the sink
// for its table, or null when there is nowhere to write it (the problem has
// been said); the reading feeds the sink; end() finishes the input's output
// and turns the status of its reading into the input's status; abandon()
// drops what was written instead, when the run was interrupted.
class Destination {
  public:
    virtual ~Destination() = default;
    virtual TableSink* begin(const Input& in) = 0;
    virtual int end(const Input& in, int status) = 0;
    virtual void abandon() {}
    // The destination would not take the input at all (a table of its name
    // exists, say); known after end().
    virtual bool refused() const { return false; }
    // Why the input was left out, the ledger having it already (with
    // --skip-existing); empty when it was not. Known after end().
    virtual const std::string& skipped() const { return none_; }
    // --on-error rows: the rows that the database refused and that were set
    // aside while the rest went in; known after end().
    virtual uint64_t rowsRejected() const { return 0; }
    // --on-error rows: what was read of a damaged file went in; known
    // after end().
    virtual bool keptDamaged() const { return false; }
    // --nul strip or replace: the NUL bytes taken out of the input's texts;
    // known after end().
    virtual uint64_t nulBytes() const { return 0; }
    // --dry-run: the rows that a load would hand the sink, which the dry
    // run does not read twice; before end().
    virtual void rowsToCome(uint64_t /*rows*/) {}

  private:
    const std::string none_;
};

// The end of a file that the ledger has already (ledgerSkip, the sink's
// reason; empty when it has not): skipped with --skip-existing (its reason
// into *skipped), refused and said otherwise. Returns the file's status.
int ledgerEnd(const std::string& ledgerSkip, const std::string& name, int status,
              const Options& options, std::string* skipped, bool* refused);
// Why such a file is refused without --skip-existing.
std::string ledgerRefusal(const std::string& ledgerSkip, const Options& options);

// The one table of --table over several files, as the files come to it in
// their order: the first file that goes in makes (or replaces) the table,
// the others go into it without dropping it again.
struct SharedTable {
    bool made = false;  // a file went into it
    // --dry-run into SQLite: the CREATE TABLE that the first file would run
    // (making or replacing the table), which the others would find.
    std::string previewMade;
};

// What a file's load takes (table_load.h; all of SQLite's): --replace,
// --append, --truncate and the rest, and appending once the shared table of
// --table is made.
TableLoad tableLoad(const Options& options, const SharedTable& shared);

// With --on-error rows, where an input's refused rows go; else null.
std::unique_ptr<RejectedRows> rowRejects(const Options& options, const std::string& input);

// A table to standard output (through the input's spool in a parallel run).
std::unique_ptr<Destination> standardOutput(OutputBuffer& out, const Plan& plan);
// -o: the table to its own file, which appears only when it is whole;
// written is called once the table is in the temporary file, before the
// file is synced and renamed (which waits for the disk, not the CPU).
std::unique_ptr<Destination> outputDirectory(const Plan& plan, std::function<void()> written);
// --sqlite, one file at a time, in one transaction per file.
std::unique_ptr<Destination> sqliteImport(SqliteDatabase& db, const Plan& plan,
                                          SharedTable& shared);
// --sqlite with several files at once: the table recorded into out, for the
// database's one writer to replay in the order of the files (hashContent:
// with the ledger's content hash, made on the reading's thread).
std::unique_ptr<Destination> recordedImport(OutputBuffer& out, bool raw, bool hashContent);
#ifdef SMDCAT_POSTGRES
// How an input goes into its PostgreSQL table: tableLoad() and what is
// PostgreSQL's own.
PostgresTarget postgresTarget(const Plan& plan, const std::string& input,
                              const SharedTable& shared);
// --postgres: one transaction per file on the connection.
std::unique_ptr<Destination> postgresLoad(PostgresConnection& db, const Plan& plan,
                                          SharedTable& shared);
#endif

}  // namespace smdcat
