// SPDX-License-Identifier: MIT
// The load ledger: one row per file loaded into a table of a database, kept
// in that database and written in the same transaction as the file's rows,
// so that a file is in the table if and only if its ledger row is. smdcat
// (--ledger) and the Python module (to_postgres, smdfilter.dask.load) both
// keep it through what is here: its schema and statements, the lock that
// makes concurrent loaders load each file once, the rule of what to do with a
// file, and the hash of a table's content.
//
// The ledger's columns:
//   target        TEXT    the table the file went into (as its loader named it)
//   file          TEXT    the file's name as it was given
//   size          BIGINT  its size in bytes
//   mtime_ns      BIGINT  its modification time, nanoseconds since 1970 UTC
//   content_hash  TEXT    xxh128 of the table's content, 32 hex digits
//   rows          BIGINT  the rows loaded
//   loaded_at     the time of the load (TIMESTAMPTZ; in SQLite ISO text, UTC)
// with the primary key (target, file).
//
// A load of one file, in one transaction: (PostgreSQL) take the file's
// advisory lock, look the file up, decide (Plan), load its rows (deleting
// the old ones first for a reload), record it, commit. A second loader of
// the same file waits at the lock and then finds the row. SQLite has one
// writer at a time: the transaction begins IMMEDIATE, which is the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cell.h"

namespace smdquery::ledger {

inline constexpr const char* kDefaultTable = "smdcat_loads";

enum class Dialect { Postgres, Sqlite };

// CREATE TABLE IF NOT EXISTS of the ledger; ledger is its SQL name, quoted
// as needed ("schema"."name" is the caller's to give).
std::string createSql(Dialect dialect, std::string_view ledger);

// With the parameters $1 target and $2 file, gives at most one row: size,
// mtime_ns, content_hash, rows. SQLite's target is compared as SQLite
// compares table names, ASCII case ignored (LEGACY is the table legacy).
std::string lookupSql(Dialect dialect, std::string_view ledger);

// Records a load, in place of an older row of the same target and file
// (in SQLite of the target in any ASCII case, whose spelling stays):
// $1 target, $2 file, $3 size, $4 mtime_ns, $5 content_hash, $6 rows.
std::string recordSql(Dialect dialect, std::string_view ledger);

// Deletes a file's old rows from its table before a reload: $1 the source
// name. table and sourceColumn are SQL names, quoted as needed.
std::string deleteSourceRowsSql(std::string_view table, std::string_view sourceColumn);

// PostgreSQL's transaction-scoped advisory locks, keyed by ($1, $2):
struct LockKeys {
    int32_t first, second;
};
inline constexpr const char* kLockSql = "SELECT pg_advisory_xact_lock($1::int4, $2::int4)";
// the lock of one file of one target, under which its ledger row is read
// and written;
LockKeys lockKeys(std::string_view ledger, std::string_view target, std::string_view file);
// the lock of a table's name ("schema"."name", quoted as every statement
// writes it), held while a loader looks the table up and makes, replaces or
// appends to it, so that loaders of one table take turns (and the ledger's
// CREATE TABLE IF NOT EXISTS, which alone fails when two run at once, is
// safe). smdcat and the Python module both take it.
LockKeys tableLockKeys(std::string_view qualified);

// A file as it stands now (stat), and as the ledger remembers it.
struct Stamp {
    uint64_t size = 0;
    int64_t mtimeNs = 0;
};
struct Entry {
    Stamp stamp;
    std::string contentHash;
    int64_t rows = 0;
};

// The stamp of a file, or nullopt when it cannot be had (errno set).
std::optional<Stamp> stampOf(const char* path);

// What to do with a file, decided once before its rows are read and once
// after.
enum class Plan {
    Load,            // not in the ledger: load it
    Skip,            // its name, size and time are the ledger's: already loaded
    LoadAndCompare,  // same name, another size or time: read it, then see
};
Plan planBefore(const std::optional<Entry>& entry, const Stamp& now);

enum class Outcome {
    Commit,   // new, or changed and reloaded
    Same,     // the content is the ledger's after all: roll back, already loaded
    Changed,  // changed and not to be reloaded: roll back, refuse
};
Outcome outcomeAfter(const std::optional<Entry>& entry, std::string_view contentHash,
                     bool reloadChanged);

// The sentence of a refused changed file (without the file's name): what
// changed, when it was loaded, and how to load it again (hint, the caller's
// spelling of its option).
std::string changedMessage(std::string_view target, std::string_view hint);

// The hash of a table's content: its columns (names and kinds) and every
// cell of every row as read (text as UTF-8, the 8 stored bytes of the
// others), so that it is ready when the reading ends.
class ContentHash {
  public:
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;

    void addColumn(std::string_view name, int kind);  // kind: SMDTABLE_KIND_*
    void addRow(std::span<const Cell> cells);
    std::string hex() const;  // 32 lowercase hex digits

  private:
    void flush();
    struct State;
    State* state_;
    std::string pending_;  // bytes not yet hashed, given to the hash in pieces
};

}  // namespace smdquery::ledger
