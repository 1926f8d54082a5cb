// SPDX-License-Identifier: MIT
#include "sqlite_load.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "cell.h"
#include "ledger.h"
#include "names.h"
#include "value_text.h"

namespace smdpy {

namespace {

namespace ledger = smdquery::ledger;
using smdquery::Cell;
using smdquery::CellType;
using smdquery::SqlDialect;
using smdquery::SqlType;
using Status = FileLoaded::Status;

// Each wait for the write lock lasts some kBusyMs milliseconds (waitForLock);
// a load tries kLockTries times before it fails, so no load waits without a
// bound.
constexpr int kBusyMs = 5000;
// Each try waits about 5000 steps of a millisecond, so 24 tries come to some 120 seconds. The
// bound holds for each statement run through retried, not for the load as a whole.
constexpr int kLockTries = 24;

// sqlite3_close_v2 puts off the closing while statements are still open, where plain sqlite3_close
// would refuse it.
struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Waits for a lock in steps of a millisecond, so that loaders taking turns
// at the write lock get it soon after it is free (SQLite's own busy timeout
// sleeps up to 100 ms at a time), for kBusyMs steps at most.
int waitForLock(void*, int count) {
    // SQLite passes how often it has already called for this lock. Counts 0 to 4999 sleep and ask
    // for another attempt; at 5000 the 0 makes the waiting statement return SQLITE_BUSY.
    if (count >= kBusyMs) return 0;
    sqlite3_sleep(1);
    return 1;
}

// open turns on extended result codes, which keep the primary code in the low byte.
// SQLITE_BUSY_SNAPSHOT, for one, is 517, and 517 & 0xff is 5, SQLITE_BUSY.
bool isBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// Loads one file through a connection of its own. run opens the database, settles the column names
// and calls loadFile, which keeps ledger, table and rows in a single write transaction. The
// helpers throw through failWith; run catches that, rolls back and fills in the status and the
// message.
class Loader {
  public:
    Loader(smdtable* table, const std::vector<SqlType>& types, const SqliteLoad& load)
        : table_(table), types_(types), load_(load) {}

    FileLoaded run(const smdtable_pos& start) {
        FileLoaded result;
        result.table = load_.table;
        try {
            open();
            const std::vector<std::string> names = columnNames();
            result.rows = loadFile(names, start, &result);
            // loadFile marks a skipped file itself; other normal returns come after a successful
            // commit.
            if (result.status != Status::Skipped) result.status = Status::Loaded;
        } catch (const LoadFailure& failure) {
            // Does nothing when the failure came before BEGIN, for example from open or
            // columnNames.
            rollback();
            result.status = failure.status;
            result.message = failure.message;
        }
        return result;
    }

  private:
    // The message belongs to the latest call on the connection, so it has to be read before
    // another one is made, a ROLLBACK included.
    std::string error() const { return sqlite3_errmsg(db_.get()); }

    void open() {
        // An empty name opens a temporary database and ":memory:" one in memory, both gone on
        // closing, and "file:" can start a URI. The rfind from position 0 tests just the beginning
        // of the name.
        if (load_.target.empty() || load_.target == ":memory:" ||
            load_.target.rfind("file:", 0) == 0) {
            failWith("sqlite:" + load_.target +
                     ": SQLite takes this name as other than a file; name a database file");
        }
        // As smdcat opens it: a relative name behind "./".
        const std::string file = load_.target[0] != '/' ? "./" + load_.target : load_.target;
        sqlite3* db = nullptr;
        // SQLITE_OPEN_NOMUTEX leaves out the connection's own mutex, so two threads must not use
        // this connection at the same time.
        int rc = sqlite3_open_v2(file.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        // Taken over before rc is looked at: a failed open usually gives a handle too, which holds
        // the message and must be closed.
        db_.reset(db);
        if (rc == SQLITE_OK) {
            sqlite3_extended_result_codes(db, 1);
            // Installed before the first statement, as reading the schema can already meet another
            // connection's lock.
            sqlite3_busy_handler(db, waitForLock, nullptr);
            // Reading the schema is what shows that a file is not a database.
            rc = retried("SELECT count(*) FROM main.sqlite_master");
        }
        // rc comes from the opening or, if that went well, from reading the schema. Without a
        // handle there is no connection to ask, so the text is made from the code alone.
        if (rc != SQLITE_OK) {
            failWith(load_.target + ": cannot use as SQLite database: " +
                     (db != nullptr ? error() : std::string(sqlite3_errstr(rc))));
        }
    }

    void exec(const std::string& sql, const char* what) {
        if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            failWith(std::string("cannot ") + what + ": " + error());
    }

    Statement prepare(const std::string& sql, const char* what) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &s, nullptr) !=
            SQLITE_OK) {
            // On an error s is null, which sqlite3_finalize takes as nothing to do.
            sqlite3_finalize(s);
            failWith(std::string("cannot ") + what + ": " + error());
        }
        return Statement(s);
    }

    // Runs sql with text parameters; with found, its row is a ledger entry.
    void execBound(const std::string& sql, const std::vector<std::string>& params, const char* what,
                   std::optional<ledger::Entry>* found = nullptr) {
        const Statement s = prepare(sql, what);
        // SQLite counts parameters from 1. SQLITE_STATIC makes no copy, which is enough here
        // because params outlives the statement.
        for (size_t i = 0; i < params.size(); ++i) {
            sqlite3_bind_text(s.get(), static_cast<int>(i + 1), params[i].data(),
                              static_cast<int>(params[i].size()), SQLITE_STATIC);
        }
        // One step runs a statement that gives no rows to its end. A look-up stops at its first
        // row or, if there is none, ends at once and leaves found empty.
        int rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW && found != nullptr) {
            ledger::Entry entry;
            entry.stamp.size = static_cast<uint64_t>(sqlite3_column_int64(s.get(), 0));
            entry.stamp.mtimeNs = sqlite3_column_int64(s.get(), 1);
            const unsigned char* hash = sqlite3_column_text(s.get(), 2);
            // A null hash is kept as an empty text, since a std::string cannot be made from a null
            // pointer.
            entry.contentHash = hash != nullptr ? reinterpret_cast<const char*>(hash) : "";
            entry.rows = sqlite3_column_int64(s.get(), 3);
            *found = entry;
            // The one row wanted has been read, so the look-up counts as finished in the test
            // below; the statement is finalized on return.
            rc = SQLITE_DONE;
        }
        if (rc != SQLITE_DONE) failWith(std::string("cannot ") + what + ": " + error());
    }

    // A statement that needs a lock another connection may hold: each try
    // waits kBusyMs for it, and kLockTries tries bound the wait.
    int retried(const char* sql) {
        // Starts as busy so that the loop runs at least once. Another result, success or a
        // different error, ends it at once.
        int rc = SQLITE_BUSY;
        for (int tries = 0; tries < kLockTries && isBusy(rc); ++tries)
            rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
        return rc;
    }

    // The write lock, taken at once (IMMEDIATE) so that no other writer
    // slips in between the ledger's look-up and the file's rows.
    void begin() {
        // With the lock in hand, the look-up in the ledger, the check of the table and the inserts
        // all see a database that no other connection changes.
        if (retried("BEGIN IMMEDIATE") != SQLITE_OK)
            failWith("cannot start a transaction: " + error());
        open_ = true;
    }

    void commit() {
        // A COMMIT that finds the database busy leaves the transaction open, so it can be tried
        // again. If it fails for good, open_ is still true and run's rollback ends the
        // transaction.
        if (retried("COMMIT") != SQLITE_OK) failWith("cannot commit: " + error());
        open_ = false;
    }

    void rollback() {
        // The result of ROLLBACK is not looked at: after some errors, such as a full disk, SQLite
        // may have rolled back already.
        if (open_ && db_ != nullptr) {
            open_ = false;
            sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }

    std::vector<std::string> columnNames() {
        if (smdtable_column_count(table_) == 0)
            failWith("the file has no columns, and SQLite cannot make a table without any");
        std::vector<std::string> names = smdquery::sqlColumnNames(table_, load_.names);
        if (!load_.sourceColumn.empty()) {
            for (const std::string& n : names) {
                // SQLite compares column names without regard to ASCII case, so "Source" and
                // "source" would clash in one table.
                if (smdquery::asciiFolded(n) == smdquery::asciiFolded(load_.sourceColumn)) {
                    failWith("the file has a column " + smdquery::quoteIdentifier(n) +
                             " already; source_column needs another name");
                }
            }
            // Added last, which loadFile relies on with names.back() and insertRows by binding the
            // source to the last parameter.
            names.push_back(load_.sourceColumn);
        }
        return names;
    }

    // With 3 types, i = 0 to 2 are the file's columns and i = 3, the source column, is TEXT.
    SqlType typeOf(size_t i) const { return i < types_.size() ? types_[i] : SqlType::Text; }

    // "main." ties the name to the database file, as a bare one would find a temporary table
    // first.
    std::string ledgerName() const { return "main." + smdquery::quoteIdentifier(load_.ledger); }

    // The name and type of the table's objects of that name (any case), if any.
    std::optional<std::pair<std::string, std::string>> existing() {
        const Statement s =
            prepare("SELECT type, name FROM main.sqlite_master WHERE name = ?1 COLLATE NOCASE",
                    "read the database schema");
        sqlite3_bind_text(s.get(), 1, load_.table.data(), static_cast<int>(load_.table.size()),
                          SQLITE_STATIC);
        const int rc = sqlite3_step(s.get());
        // No object of that name; prepareTable then makes the table.
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) failWith("cannot read the database schema: " + error());
        return std::make_pair(
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0))),
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1))));
    }

    void checkColumns(const std::vector<std::string>& names) {
        const Statement s = prepare("SELECT name, type FROM pragma_table_info(?1, 'main')",
                                    "read the table's columns");
        sqlite3_bind_text(s.get(), 1, load_.table.data(), static_cast<int>(load_.table.size()),
                          SQLITE_STATIC);
        const std::string quoted = smdquery::quoteIdentifier(load_.table);
        size_t have = 0;
        while (sqlite3_step(s.get()) == SQLITE_ROW) {
            const auto text = [&s](int i) {
                // A null column text becomes an empty string.
                const unsigned char* t = sqlite3_column_text(s.get(), i);
                return t != nullptr ? std::string(reinterpret_cast<const char*>(t)) : "";
            };
            const std::string column = text(0), type = text(1);
            // Columns beyond the file's are counted but not compared. With 3 in the table and 2 in
            // the file, the first two are checked and the third makes have 3, which fails below.
            if (have < names.size()) {
                const SqlType mine = smdquery::sqlTypeFacts(typeOf(have)).type;
                // Name and type must agree at each position, because the INSERT names no columns
                // and would otherwise put values into the wrong ones.
                if (smdquery::asciiFolded(column) != smdquery::asciiFolded(names[have]) ||
                    !smdquery::appendsInto(mine,
                                           smdquery::typeOfDeclared(SqlDialect::Sqlite, type))) {
                    failWith(
                        smdquery::appendRefusal(have + 1, quoted, column, type, names[have],
                                                smdquery::declaredType(SqlDialect::Sqlite, mine)));
                }
            }
            ++have;
        }
        if (have != names.size()) {
            failWith("table " + quoted + " has " + std::to_string(have) + " columns, the file " +
                     std::to_string(names.size()));
        }
    }

    void createTable(const std::vector<std::string>& names) {
        // Runs inside the load's transaction, so a rollback removes the table as well.
        std::string sql = "CREATE TABLE main." + smdquery::quoteIdentifier(load_.table) + " (";
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0) sql += ", ";
            sql += smdquery::quoteIdentifier(names[i]);
            sql += ' ';
            sql += smdquery::declaredType(SqlDialect::Sqlite, typeOf(i));
        }
        sql += ')';
        exec(sql, "make the table");
    }

    // Makes the table, or checks the one that the rows go into.
    void prepareTable(const std::vector<std::string>& names) {
        // Needs no lock of its own: begin has taken the write lock, so no other loader can make
        // the table between this look and createTable.
        const auto found = existing();
        if (!found) return createTable(names);
        // The stored spelling, which may differ in case from the name asked for.
        const std::string quoted = smdquery::quoteIdentifier(found->second);
        if (found->first != "table") failWith(quoted + " exists and is not a table");
        if (!load_.append) failWith("table " + quoted + " already exists (append=True adds to it)");
        checkColumns(names);
    }

    int64_t loadFile(const std::vector<std::string>& names, const smdtable_pos& start,
                     FileLoaded* result) {
        std::optional<ledger::Stamp> stamp;
        if (!load_.ledger.empty()) {
            // Taken before the wait for the write lock and before the rows are read, so a later
            // change to the file is not recorded as loaded.
            stamp = ledger::stampOf(load_.path.c_str());
            if (!stamp) failWith(std::string("cannot stat the file: ") + std::strerror(errno));
        }
        begin();
        std::optional<ledger::Entry> entry;
        if (!load_.ledger.empty()) {
            // The ledger is made in the file's own transaction, so a ledger first made here goes
            // away again if the load is rolled back.
            execBound(ledger::createSql(ledger::Dialect::Sqlite, ledgerName()), {},
                      "make the ledger");
            execBound(ledger::lookupSql(ledger::Dialect::Sqlite, ledgerName()),
                      {load_.table, load_.sourceName}, "look the file up in the ledger", &entry);
            if (ledger::planBefore(entry, *stamp) == ledger::Plan::Skip) {
                // Gives back the write lock at once, without reading the file's rows.
                rollback();
                result->status = Status::Skipped;
                result->message = "already loaded";
                return 0;
            }
        }
        prepareTable(names);
        // The old rows go before the new ones are inserted, as both carry the same source name and
        // one DELETE would take them all.
        if (entry && load_.reloadChanged) {
            execBound(ledger::deleteSourceRowsSql("main." + smdquery::quoteIdentifier(load_.table),
                                                  smdquery::quoteIdentifier(names.back())),
                      {load_.sourceName}, "delete the file's old rows");
        }
        ledger::ContentHash hash;
        for (int i = 0; i < smdtable_column_count(table_); ++i) {
            const smdtable_column_info* c = smdtable_column(table_, i);
            // The names and kinds of the columns go into the hash ahead of the rows, so the digest
            // covers more than the cells.
            hash.addColumn(c->name, c->kind);
        }
        // names.size() includes the source column, if there is one, so the INSERT has a parameter
        // for each column of the table.
        const int64_t rows = insertRows(names.size(), start, hash);
        if (!load_.ledger.empty()) {
            const std::string digest = hash.hex();
            switch (ledger::outcomeAfter(entry, digest, load_.reloadChanged)) {
                case ledger::Outcome::Same:
                    // Takes back the inserted rows and restores deleted ones. The ledger keeps its
                    // earlier stamp, since the recording below is not reached.
                    rollback();
                    result->status = Status::Skipped;
                    result->message = "already loaded (the same content)";
                    return 0;
                case ledger::Outcome::Changed:
                    // Throws, and run's rollback removes the rows inserted so far.
                    failWith(ledger::changedMessage(smdquery::quoteIdentifier(load_.table),
                                                    "reload_changed=True with a source_column"),
                             Status::Changed);
                case ledger::Outcome::Commit:
                    break;
            }
            // Part of the same transaction as the rows, so the ledger cannot name a file whose
            // rows were not kept.
            execBound(ledger::recordSql(ledger::Dialect::Sqlite, ledgerName()),
                      {load_.table, load_.sourceName, std::to_string(stamp->size),
                       std::to_string(stamp->mtimeNs), digest, std::to_string(rows)},
                      "record the file in the ledger");
        }
        commit();
        return rows;
    }

    // A cell as smdcat --sqlite stores it in a column of its type: NULL,
    // TEXT, the 8 bytes of a BLOB column, an INTEGER, a DATE or TIME as its
    // ISO text (the number when it is no valid date or whole second), REAL.
    void bindCell(sqlite3_stmt* s, int at, const Cell& c, SqlType type, uint32_t origin) {
        char text[smdquery::kMaxValueChars];
        size_t n = 0;
        // Null and text cells are settled first, whatever the column's type; the branches after
        // them choose by type what becomes of the 8 bytes.
        if (c.type == CellType::Null) {
            sqlite3_bind_null(s, at);
        } else if (c.type == CellType::Text) {
            sqlite3_bind_text(s, at, c.text.data(), static_cast<int>(c.text.size()),
                              SQLITE_TRANSIENT);
        } else if (type == SqlType::Blob) {
            sqlite3_bind_blob(s, at, c.raw.data(), static_cast<int>(c.raw.size()),
                              SQLITE_TRANSIENT);
        } else if (type == SqlType::Integer) {
            sqlite3_bind_int64(s, at, static_cast<sqlite3_int64>(c.number()));
        } else if ((n = isoText(c, type, origin, text)) > 0) {
            // text is a local buffer that is gone when this method returns, before the row is
            // stepped, so SQLite has to copy it.
            sqlite3_bind_text(s, at, text, static_cast<int>(n), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_double(s, at, c.number());
        }
    }

    // Gives the length of the text written to out, or 0 for no text, on which bindCell stores the
    // number instead. Types other than Date and Time give 0 too.
    static size_t isoText(const Cell& c, SqlType type, uint32_t origin, char* out) {
        if (type == SqlType::Date) return smdquery::formatDate(c.number(), origin, out);
        if (type != SqlType::Time) return 0;
        smdtable_time t;
        // A time with a fraction of a second is left as its number, because the text would lose
        // the fraction.
        if (smdtable_time_of(c.number(), &t) == 0 || !smdquery::isWholeSecond(t)) return 0;
        return smdquery::formatTime(c.number(), out);
    }

    int64_t insertRows(size_t columns, const smdtable_pos& start, ledger::ContentHash& hash) {
        std::string sql =
            "INSERT INTO main." + smdquery::quoteIdentifier(load_.table) + " VALUES (";
        // One parameter per column: 3 columns give "?, ?, ?".
        for (size_t i = 0; i < columns; ++i) sql += i > 0 ? ", ?" : "?";
        sql += ')';
        // Compiled once and used again for each row, which spares parsing the SQL every time.
        const Statement insert = prepare(sql, "prepare the insert");
        // Puts the reader at the caller's position, wherever earlier reading left it.
        if (smdtable_seek(table_, &start) != SMDTABLE_OK) failWith(smdtable_errmsg(table_));
        const uint32_t origin = smdtable_info(table_)->date_origin;
        std::vector<Cell> cells(static_cast<size_t>(smdtable_column_count(table_)));
        int64_t rows = 0;
        int rc;
        while ((rc = smdtable_next(table_)) == SMDTABLE_ROW) {
            for (size_t i = 0; i < cells.size(); ++i)
                cells[i] = cellAt(table_, static_cast<int>(i));
            hash.addRow(cells);
            for (size_t i = 0; i < cells.size(); ++i)
                bindCell(insert.get(), static_cast<int>(i + 1), cells[i], typeOf(i), origin);
            if (!load_.sourceColumn.empty()) {
                // With 3 columns in the file, columns is 4: the cells take parameters 1 to 3 and
                // the source takes 4. load_ outlives the statement, so no copy is needed.
                sqlite3_bind_text(insert.get(), static_cast<int>(columns), load_.sourceName.data(),
                                  static_cast<int>(load_.sourceName.size()), SQLITE_STATIC);
            }
            // rows counts the rows already inserted, so a failure on the first one is reported as
            // row 1.
            if (sqlite3_step(insert.get()) != SQLITE_DONE)
                failWith("cannot insert row " + std::to_string(rows + 1) + ": " + error());
            // A statement that has been stepped must be reset before it takes new values. Its old
            // bindings stay, but the next row binds each parameter anew.
            sqlite3_reset(insert.get());
            ++rows;
        }
        checkReadToEnd(table_, rc);
        return rows;
    }

    smdtable* table_;
    // This and load_ are the caller's objects and must outlive the Loader.
    const std::vector<SqlType>& types_;
    const SqliteLoad& load_;
    std::unique_ptr<sqlite3, DatabaseCloser> db_;
    // True from a successful BEGIN until the commit or rollback; it tells rollback whether there
    // is a transaction to end.
    bool open_ = false;
};

}  // namespace

// The Loader lives for this call alone, so the database is closed on return. A LoadFailure reaches
// the caller as the result's status and message, not as an exception.
FileLoaded loadIntoSqlite(smdtable* table, const smdtable_pos& start,
                          const std::vector<SqlType>& types, const SqliteLoad& load) {
    return Loader(table, types, load).run(start);
}

}  // namespace smdpy
