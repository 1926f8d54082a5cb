// SPDX-License-Identifier: MIT
// --dry-run: what a run would do with each input, said instead of done.
// The reading opens the file and takes its typing pass as a load would; the
// destination then asks the load's own sink (SqliteSink, PostgresSink, the
// SQL text's sink) what it would do, with a LoadPreview, so that the
// statements shown are the ones a load runs and the refusals the ones it
// gives. Nothing is written: the SQLite database is opened read-only (a
// missing one is not made), PostgreSQL is only asked (no transaction, no
// lock), -o makes no directory and no file.
//
// What each input would come to, as a person reads it (on standard output,
// in the order of the files):
//
//   data/t.smd: create table "t" (3 rows)
//       BEGIN IMMEDIATE;
//       CREATE TABLE main."t" ("n" INTEGER, "s" TEXT);
//       -- the 3 rows go in
//       COMMIT;
//   data/u.smd: refused: table "u" already exists in shop.db (--replace replaces it)
#pragma once

#include <memory>
#include <string>

#include "destinations/destinations.h"
#include "plan.h"

namespace smdcat {

class PostgresConnection;

// What an input would come to, said into *text when end() knows it. Its
// status is that of the run: 1 for an input that would fail or be refused.
// sqlite or server: the run's database (the other null; both null for -o
// and standard output).
std::unique_ptr<Destination> dryRun(const Plan& plan, SqliteDatabase* sqlite,
                                    PostgresConnection* server, SharedTable& shared,
                                    std::string* text);

// The line of an input left out before it is read (--skip-existing).
std::string dryRunSkip(const std::string& name, const std::string& reason);

// The line of an input that would be refused before any is read (--table
// over files whose columns differ).
std::string dryRunRefusal(const std::string& name, const std::string& reason);

// The line of an input that would not be read (it cannot be opened, say).
std::string dryRunFailure(const std::string& name, const std::string& reason);

// The last line: what the run would come to, files counted by what would
// become of them.
std::string dryRunTotal(size_t files, size_t failing);

}  // namespace smdcat
