// SPDX-License-Identifier: MIT
// Importing tables into an SQLite database through the SQLite library: one
// table per input file, made and filled inside one transaction, so that a
// file that fails leaves the database as it was before it.
//
// Column names, declared types and values follow format_sql.h (sqlite
// dialect): TEXT for text, INTEGER or REAL for numbers, DATE and TIME
// columns as ISO text (YYYY-MM-DD, HH:MM:SS), a date or time column that
// keeps its numbers REAL, and with raw the 8 bytes of numbers, dates and
// times as an 8-byte BLOB. Columns of no kind are TEXT and hold only NULL.
// A NaN number is stored as NULL, which is all that SQLite can store for
// it, and -0 comes back as 0: SQLite stores a whole REAL as an integer,
// without the sign.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "destinations/load_preview.h"
#include "destinations/rejects.h"
#include "destinations/sqlite_rows.h"
#include "destinations/table_load.h"
#include "formats/format_sql.h"
#include "formats/sink.h"
#include "formats/table_keys.h"
#include "ledger.h"

struct sqlite3;
struct sqlite3_stmt;

namespace smdcat {

class SqliteDatabase {
  public:
    // Opens (or creates) the database file and checks that it is one. Null,
    // with a sentence in *error, when that fails. The file is never removed,
    // not even when this made it and nothing was committed to it: another
    // process may be committing to it (see sqlite_sink.cpp).
    static std::unique_ptr<SqliteDatabase> open(const std::string& path, std::string* error);
    // For --dry-run: the database file opened read-only, which neither makes
    // the file nor takes its write lock nor writes a journal; a file that is
    // not there is an empty database in memory (*missing set), as the load
    // would find it once made.
    static std::unique_ptr<SqliteDatabase> openReadOnly(const std::string& path, bool* missing,
                                                        std::string* error);
    // An empty database in memory, which messages call path.
    static std::unique_ptr<SqliteDatabase> openInMemory(const std::string& path,
                                                        std::string* error);
    // The sentence that refuses a name that SQLite takes as other than a file
    // (":memory:", a "file:" URI), which open would store as a file of that
    // name; nothing for another name.
    static std::optional<std::string> nameProblem(const std::string& path);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }

  private:
    SqliteDatabase(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

    sqlite3* db_;
    std::string path_;
};

// SQLite's append takes an existing table that has a column of each of
// the file's names (smdquery::matchAppendColumns), the values as its columns'
// types say; the transaction takes SQLite's write lock before the file is
// looked up in the ledger.
using SqliteTableOptions = TableLoad;

// One table's import. begin() starts the transaction, drops an existing
// table of that name when replace is set (and otherwise refuses it), makes
// the table and prepares the one INSERT statement that puts a batch of rows
// in (sqlite_rows.h). Nothing is permanent until commit(); rollback(), or
// destroying the sink first, undoes all of it.
class SqliteSink final : public TableSink {
  public:
    SqliteSink(SqliteDatabase& db, std::string table, SqliteTableOptions options, bool raw);
    SqliteSink(SqliteDatabase& db, std::string table, bool replace, bool raw)
        : SqliteSink(db, std::move(table), replacing(replace), raw) {}
    ~SqliteSink() override;
    SqliteSink(const SqliteSink&) = delete;
    SqliteSink& operator=(const SqliteSink&) = delete;

    void begin(const TableInfo& info, std::span<const Column> columns) override;
    void row(std::span<const Cell> cells) override;
    // The last batch goes in, so that with --on-error rows every refused
    // row is known before the import ends.
    void end() override { flush(); }
    // False once the import has failed: the reading then stops (an insert
    // that fails is found when its batch goes in).
    bool ok() const override { return error_.empty(); }
    // Rows already made ready (SqliteRows, for the same columns), in place
    // of row() for each.
    void readyRows(SqliteRowBatch batch);
    // The ledger's content hash of the rows given by readyRows(), computed
    // where they were read (RecordingSink); row() computes its own.
    void readyContentHash(std::string hex) { readyHash_ = std::move(hex); }

    // Why the import failed, as a sentence; empty while it has not.
    const std::string& error() const { return error_; }
    // begin() ran and the transaction is open.
    bool started() const { return open_; }
    const std::string& table() const { return table_; }
    // Why the ledger says that the file is in the table already; empty when
    // it is not. The import then commits nothing (commit() rolls it back).
    const std::string& skipped() const { return skipped_; }
    // The rows taken so far (inserted, or in the batch that goes in next).
    uint64_t rows() const { return rows_; }

    // Makes the table permanent. False, with error(), if that fails (the
    // transaction is then rolled back).
    bool commit();
    void rollback();

  private:
    static SqliteTableOptions replacing(bool replace) {
        SqliteTableOptions o;
        o.replace = replace;
        return o;
    }
    void fail(std::string message);
    bool exec(const char* sql);
    // A statement that writes: run, or with a preview put there.
    bool write(const std::string& sql, LoadPreview::Kind kind = LoadPreview::Kind::Statement);
    // The table as it stands: false when it cannot take the columns (said).
    bool checkExisting(const std::vector<std::string>& names);
    // --before or --after: false when one fails (said).
    bool runAround(const std::vector<std::string>& statements, const char* option);
    // --index of a table that this import made, after its rows.
    bool makeIndexes();
    bool nameTaken(const std::string& name) const;
    // --on-error rows: a batch that broke a rule of the table at its taken-th
    // row goes in without that row, and then without each row that breaks one.
    void insertSettingAside(SqliteRowBatch batch, uint64_t firstRow);
    bool prepareInsert(const std::string& name, size_t columns);
    // The rows gathered so far into the table.
    void flush();
    void insert(SqliteRowBatch batch);
    std::string sqliteError() const;
    bool lookUpFile(const std::string& path, std::span<const Column> columns);
    bool recordFile();
    bool execBound(const std::string& sql, const std::vector<std::string>& params, const char* what,
                   std::optional<smdquery::ledger::Entry>* found = nullptr);

    SqliteDatabase& db_;
    const std::string table_;
    const SqliteTableOptions options_;
    const bool raw_;
    sqlite3_stmt* insert_ = nullptr;
    std::vector<smdquery::SqlType> types_;
    std::vector<const std::string*> casts_;   // --cast of each column, or null
    std::vector<std::string> insertColumns_;  // appending: the table's column of each file column
    TableKeys keys_;
    std::vector<std::string> names_;  // the table's columns, as the import names them
    bool made_ = false;               // this import made the table
    std::string source_;
    SqliteRows batch_;
    bool open_ = false;
    uint64_t rows_ = 0;
    uint64_t inserted_ = 0;
    std::string error_;
    std::optional<smdquery::ledger::Stamp> stamp_;
    std::optional<smdquery::ledger::Entry> entry_;
    smdquery::ledger::ContentHash hash_;
    std::string readyHash_;
    std::string skipped_;
};

// The CREATE TABLE of an import (and of a dry run that shows it): the
// columns with their declared types (a --cast's, or ours) and the key of
// --pk (table_keys.h). table is as the statement names it ("main"."t").
std::string sqliteCreateTableSql(const std::string& table, const std::vector<std::string>& names,
                                 const std::vector<std::string>& types, const TableKeys& keys);

// The names of the database's tables, ASCII case folded as SQLite compares
// them.
std::set<std::string> foldedTableNames(SqliteDatabase& db);
std::string foldedTableName(std::string_view name);

}  // namespace smdcat
