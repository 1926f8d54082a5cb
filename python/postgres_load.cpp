// SPDX-License-Identifier: MIT
#include "postgres_load.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "cell.h"
#include "ledger.h"
#include "pg_copy.h"

namespace smdpy {

namespace {

namespace ledger = smdquery::ledger;
using smdquery::Cell;
using smdquery::SqlDialect;
using smdquery::SqlType;
using Status = PostgresLoaded::Status;

// A chunk is sent once it holds at least this much COPY text, 1,048,576 bytes. The size is tested
// after a whole row is added, so a chunk can run over by up to one row.
constexpr size_t kChunkBytes = 1 << 20;

// Frees a result wherever its scope ends, also when failWith leaves a method by exception.
struct ResultCloser {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultCloser>;

struct ConnectionCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};

// A message of libpq or the server on one line.
std::string oneLine(std::string_view text) {
    // Line breaks become blanks and trailing blanks go: "a\nb\n" turns into "a b " and then "a b".
    std::string out;
    for (const char c : text) out += c == '\n' ? ' ' : c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Loads one file over a connection of its own. run connects, makes the ledger if one is named,
// settles the column names and leaves the rest to loadFile, which works in a single transaction.
// The helpers give up by throwing through failWith; run catches that, rolls back and turns it into
// a status and a message.
class Loader {
  public:
    Loader(smdtable* table, const std::vector<SqlType>& types, const PostgresLoad& load)
        : table_(table), types_(types), load_(load) {}

    PostgresLoaded run(const smdtable_pos& start) {
        PostgresLoaded result;
        // PostgreSQL cuts identifiers that are too long. Cutting the name here first keeps the
        // catalog look-ups, the ledger's key and the name reported to the caller the same.
        result.table =
            std::string(smdquery::utf8Prefix(load_.table, smdquery::kPostgresqlNameBytes));
        try {
            connect();
            // Must come before loadFile, which tells from a filled ledger_ that the load is to be
            // looked up and recorded.
            if (!load_.ledger.empty()) makeLedger();
            const std::vector<std::string> names = columnNames();
            result.rows = loadFile(result.table, names, start, &result);
            // loadFile sets Skipped itself when it returns without loading; a normal return with
            // another status means that the commit went through.
            if (result.status != Status::Skipped) result.status = Status::Loaded;
        } catch (const LoadFailure& failure) {
            // The message was copied into the failure when it was thrown, so the commands that
            // rollback sends cannot overwrite it.
            rollback();
            result.status = failure.status;
            result.message = failure.message;
        }
        return result;
    }

  private:
    void connect() {
        // conn_ takes the connection even if connecting failed, because libpq wants a failed one
        // finished too. It gives null just when it has no memory for the object.
        conn_.reset(PQconnectdb(load_.target.c_str()));
        if (conn_ == nullptr) failWith("cannot connect to PostgreSQL: out of memory");
        if (PQstatus(conn_.get()) != CONNECTION_OK)
            failWith("cannot connect to PostgreSQL: " + error());
        // The server's notices (the ledger "already exists") are not for
        // the caller's standard error.
        PQsetNoticeProcessor(
            conn_.get(), [](void*, const char*) {}, nullptr);
        // Names, parameters and COPY text all go out as UTF-8. Without this the encoding would
        // follow the environment or the database, and other characters than ASCII could be misread
        // or refused.
        if (PQsetClientEncoding(conn_.get(), "UTF8") != 0)
            failWith("cannot set the client encoding to UTF8: " + error());
    }

    // libpq keeps one message per connection and later calls replace it, so read it right after
    // the call that failed.
    std::string error() const { return oneLine(PQerrorMessage(conn_.get())); }

    // The primary field is the server's bare message, without severity, detail or context. It is
    // null for errors raised by libpq itself, such as a lost connection, where the whole message
    // is used. A null result leaves just the fallback.
    static std::string resultError(const PGresult* r, const std::string& fallback) {
        if (r == nullptr) return fallback;
        const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        return oneLine(primary != nullptr ? primary : PQresultErrorMessage(r));
    }

    // Runs a statement with text parameters; gives its result, or fails
    // with "cannot WHAT: why".
    Result exec(const std::string& sql, const std::vector<std::string>& params, const char* what) {
        // These pointers borrow from params, which outlives the call; libpq needs them until
        // PQexecParams returns.
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const std::string& p : params) values.push_back(p.c_str());
        // With no types given, the server infers each parameter's type from the statement. The
        // final 0 asks for results as text, which is what lookUp and checkColumns read.
        Result r(params.empty()
                     ? PQexec(conn_.get(), sql.c_str())
                     : PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()),
                                    nullptr, values.data(), nullptr, nullptr, 0));
        const ExecStatusType status = r != nullptr ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        // PGRES_COPY_IN counts as success because loadFile starts its COPY through this method.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN) {
            failWith(std::string("cannot ") + what + ": " + resultError(r.get(), error()));
        }
        return r;
    }

    void begin() {
        exec("BEGIN", {}, "start a transaction");
        // Set after BEGIN succeeded, so that rollback sends nothing for a transaction that was not
        // started.
        open_ = true;
    }

    void commit() {
        const Result r(PQexec(conn_.get(), "COMMIT"));
        // Cleared before the answer is judged: COMMIT ends the transaction even when it fails,
        // which leaves rollback nothing to undo.
        open_ = false;
        // COMMIT in a transaction that has already failed is answered with PGRES_COMMAND_OK and
        // the tag "ROLLBACK". Without the look at the tag, discarded rows would be reported as
        // loaded.
        if (r == nullptr || PQresultStatus(r.get()) != PGRES_COMMAND_OK ||
            std::string_view(PQcmdStatus(r.get())) != "COMMIT") {
            failWith("cannot commit: " +
                     (r != nullptr && PQresultStatus(r.get()) != PGRES_COMMAND_OK
                          ? resultError(r.get(), error())
                          : std::string("the server rolled it back")));
        }
    }

    void rollback() {
        // On a broken connection there is nobody to tell; the server drops the transaction when
        // the session ends.
        if (conn_ == nullptr || PQstatus(conn_.get()) != CONNECTION_OK) return;
        // During a COPY the connection takes no other command. Ending it with an error text makes
        // the server abort it, and its results must be read up to the null before ROLLBACK can be
        // sent.
        if (copying_) {
            copying_ = false;
            PQputCopyEnd(conn_.get(), "the file is not loaded");
            while (PGresult* r = PQgetResult(conn_.get())) PQclear(r);
        }
        if (open_) {
            open_ = false;
            PQclear(PQexec(conn_.get(), "ROLLBACK"));
        }
    }

    void lock(ledger::LockKeys keys, const char* what) {
        exec(ledger::kLockSql, {std::to_string(keys.first), std::to_string(keys.second)}, what);
    }

    // A schema-qualified name: a bare one would be looked up along the
    // search path, where pg_catalog comes first.
    std::string qualified(const std::string& name) {
        // The schema is asked for once and kept in its quoted form. current_schema() is null when
        // no schema of the search path exists.
        if (schema_.empty()) {
            const Result r = exec("SELECT current_schema()", {}, "find the schema");
            if (PQgetisnull(r.get(), 0, 0)) failWith("no schema to make tables in (search_path)");
            schema_ = smdquery::quoteIdentifier(PQgetvalue(r.get(), 0, 0));
        }
        return schema_ + "." + smdquery::quoteIdentifier(name);
    }

    void makeLedger() {
        const std::string cut(smdquery::utf8Prefix(load_.ledger, smdquery::kPostgresqlNameBytes));
        ledger_ = qualified(cut);
        // The ledger has a transaction of its own, so that its lock is free again before the long
        // copy starts. The table therefore stays even if the file is then skipped or refused.
        begin();
        lock(ledger::tableLockKeys(ledger_), "take the ledger's lock");
        exec(ledger::createSql(ledger::Dialect::Postgres, ledger_), {}, "make the ledger");
        commit();
    }

    std::vector<std::string> columnNames() {
        std::vector<std::string> names;
        names.reserve(static_cast<size_t>(smdtable_column_count(table_)));
        for (int i = 0; i < smdtable_column_count(table_); ++i)
            names.push_back(smdquery::styledName(smdtable_column(table_, i)->name, load_.names));
        // The byte limit is part of making names unique: two names that differ just beyond it
        // would be equal once cut.
        names = smdquery::uniqueSqlNames(names, smdquery::kPostgresqlNameBytes);
        if (!load_.sourceColumn.empty()) {
            const std::string source(
                smdquery::utf8Prefix(load_.sourceColumn, smdquery::kPostgresqlNameBytes));
            for (const std::string& n : names) {
                // The pair goes through the same renaming as the file's columns; a source name
                // that comes back changed is one that clashes with n.
                if (smdquery::uniqueSqlNames({n, source}).back() != source) {
                    failWith("the source column " + smdquery::quoteIdentifier(source) +
                             " has the name of a column of the file");
                }
            }
            // The last place matters: loadFile takes names.back() as the source column, and
            // copyRows puts its cell at the end of the row.
            names.push_back(source);
        }
        return names;
    }

    // The type of the file's column i, the source column's TEXT after them.
    SqlType typeOf(size_t i) const { return i < types_.size() ? types_[i] : SqlType::Text; }

    // Whether the table exists, after which its columns are checked against
    // the file's (or, missing, it is made).
    bool tableExists(const std::string& name) {
        // Bound to current_schema(), the same schema that qualified() puts before the name, so the
        // table found here is the one the COPY fills.
        const Result r = exec(
            "SELECT c.oid, c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid = "
            "c.relnamespace WHERE n.nspname = current_schema() AND c.relname = $1",
            {name}, "look for the table");
        if (PQntuples(r.get()) == 0) return false;
        const std::string kind = PQgetvalue(r.get(), 0, 1);
        // "r" is an ordinary table and "p" a partitioned one; views, sequences and the like are
        // refused here.
        if (kind != "r" && kind != "p")
            failWith(smdquery::quoteIdentifier(name) + " exists and is not a table");
        tableOid_ = PQgetvalue(r.get(), 0, 0);
        return true;
    }

    void checkColumns(const std::string& name, const std::vector<std::string>& names) {
        // The COPY names no columns, so it fills them by position. This reads them in that order,
        // without system columns (attnum below 1) and dropped ones.
        const Result r = exec(
            "SELECT a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_attribute a "
            "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
            {tableOid_}, "read the table's columns");
        const std::string quoted = smdquery::quoteIdentifier(name);
        const auto have = static_cast<size_t>(PQntuples(r.get()));
        // Runs to the longer of the two lists, so a differing column is reported before a
        // differing count. With 3 columns in the table and 4 in the file, i = 0 to 2 are compared
        // and i = 3 fails with both counts.
        for (size_t i = 0; i < std::max(have, names.size()); ++i) {
            if (i >= have || i >= names.size()) {
                failWith("table " + quoted + " has " + std::to_string(have) +
                         " columns, the file " + std::to_string(names.size()));
            }
            const std::string column = PQgetvalue(r.get(), static_cast<int>(i), 0);
            const std::string type = PQgetvalue(r.get(), static_cast<int>(i), 1);
            const auto theirs = smdquery::typeOfDeclared(SqlDialect::Postgresql, type);
            if (column != names[i] || !smdquery::appendsInto(typeOf(i), theirs)) {
                failWith(
                    smdquery::appendRefusal(i + 1, quoted, column, type, names[i],
                                            smdquery::sqlTypeFacts(typeOf(i)).postgresqlShown));
            }
        }
    }

    void createTable(const std::string& name, const std::vector<std::string>& names) {
        // Made inside the file's transaction, so a rollback takes the table away again.
        std::string sql = "CREATE TABLE " + qualified(name) + " (";
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0) sql += ", ";
            sql += smdquery::quoteIdentifier(names[i]);
            sql += ' ';
            sql += smdquery::declaredType(SqlDialect::Postgresql, typeOf(i));
        }
        sql += ')';
        exec(sql, {}, "make the table");
    }

    // Makes the table, or checks the one that the rows go into. A table
    // that loaders share (append) is made under the lock of its name (the
    // one smdcat takes), held until the first file's transaction ends: the
    // others wait for it, then find the table. Loads into a table that
    // exists take no lock, so that workers load at once.
    void prepareTable(const std::string& name, const std::vector<std::string>& names) {
        bool exists = tableExists(name);
        if (!exists && load_.append) {
            lock(ledger::tableLockKeys(qualified(name)), "take the table's lock");
            // Looked up again, since another loader may have committed the table while this one
            // waited for the lock.
            exists = tableExists(name);
            const std::string asIs(
                smdquery::utf8Prefix(load_.asIsTable, smdquery::kPostgresqlNameBytes));
            if (!exists && !asIs.empty() && asIs != name && tableExists(asIs)) {
                failWith(smdquery::asIsTableRefusal(name, asIs, "names='asis'"));
            }
        }
        if (!exists) {
            createTable(name, names);
        } else if (!load_.append) {
            // Without append an existing table is refused before a row is sent.
            failWith("table " + smdquery::quoteIdentifier(name) +
                     " already exists (append=True adds to it)");
        } else {
            checkColumns(name, names);
        }
    }

    std::optional<ledger::Entry> lookUp(const std::string& target) {
        const Result r = exec(ledger::lookupSql(ledger::Dialect::Postgres, ledger_),
                              {target, load_.sourceName}, "look the file up in the ledger");
        // No row means that the ledger has no record of this file for this table.
        if (PQntuples(r.get()) == 0) return std::nullopt;
        ledger::Entry entry;
        entry.stamp.size = std::stoull(PQgetvalue(r.get(), 0, 0));
        entry.stamp.mtimeNs = std::stoll(PQgetvalue(r.get(), 0, 1));
        entry.contentHash = PQgetvalue(r.get(), 0, 2);
        entry.rows = std::stoll(PQgetvalue(r.get(), 0, 3));
        return entry;
    }

    int64_t loadFile(const std::string& target, const std::vector<std::string>& names,
                     const smdtable_pos& start, PostgresLoaded* result) {
        std::optional<ledger::Stamp> stamp;
        if (!ledger_.empty()) {
            // Taken before the rows are read, so that the recorded size and time are not those of
            // a change made during the load.
            stamp = ledger::stampOf(load_.path.c_str());
            if (!stamp) failWith(std::string("cannot stat the file: ") + std::strerror(errno));
        }
        begin();
        std::optional<ledger::Entry> entry;
        if (!ledger_.empty()) {
            // Locked before the look-up: a second loader of the same file waits here and then
            // finds the entry that the first one committed.
            lock(ledger::lockKeys(ledger_, target, load_.sourceName),
                 "take the file's lock in the ledger");
            entry = lookUp(target);
            if (ledger::planBefore(entry, *stamp) == ledger::Plan::Skip) {
                rollback();
                result->status = Status::Skipped;
                result->message = "already loaded";
                return 0;
            }
        }
        prepareTable(target, names);
        // The old rows must go before the copy, since the new ones carry the same source name and
        // would be deleted with them.
        if (entry && load_.reloadChanged) {
            exec(ledger::deleteSourceRowsSql(qualified(target),
                                             smdquery::quoteIdentifier(names.back())),
                 {load_.sourceName}, "delete the file's old rows");
        }
        exec("COPY " + qualified(target) + " FROM STDIN", {}, "start the copy");
        // From here until endCopy or a failed send, rollback has to end the COPY before it can end
        // the transaction.
        copying_ = true;
        ledger::ContentHash hash;
        for (int i = 0; i < smdtable_column_count(table_); ++i) {
            const smdtable_column_info* c = smdtable_column(table_, i);
            hash.addColumn(c->name, c->kind);
        }
        const int64_t rows = copyRows(start, hash);
        endCopy();
        if (!ledger_.empty()) {
            const std::string digest = hash.hex();
            switch (ledger::outcomeAfter(entry, digest, load_.reloadChanged)) {
                case ledger::Outcome::Same:
                    // The content is known to be the same just now, after all rows were read. The
                    // rollback discards the copied rows and brings back any that were deleted; the
                    // new stamp is not recorded.
                    rollback();
                    result->status = Status::Skipped;
                    result->message = "already loaded (the same content)";
                    return 0;
                case ledger::Outcome::Changed:
                    // Throws, so that run rolls back the rows already copied and reports Changed.
                    failWith(ledger::changedMessage(smdquery::quoteIdentifier(target),
                                                    "reload_changed=True with a source_column"),
                             Status::Changed);
                case ledger::Outcome::Commit:
                    break;
            }
            // Recorded in the transaction of the rows, so both stay or neither does.
            exec(ledger::recordSql(ledger::Dialect::Postgres, ledger_),
                 {target, load_.sourceName, std::to_string(stamp->size),
                  std::to_string(stamp->mtimeNs), digest, std::to_string(rows)},
                 "record the file in the ledger");
        }
        commit();
        return rows;
    }

    int64_t copyRows(const smdtable_pos& start, ledger::ContentHash& hash) {
        if (smdtable_seek(table_, &start) != SMDTABLE_OK) failWith(smdtable_errmsg(table_));
        const uint32_t origin = smdtable_info(table_)->date_origin;
        std::string sourceCell;
        if (!load_.sourceColumn.empty()) {
            // The end of each row, built once, since the source is the same for the whole file.
            // For a source named x it is a tab, x and a line feed.
            sourceCell = "\t";
            smdquery::appendCopyCell(sourceCell, Cell::fromText(load_.sourceName), SqlType::Text,
                                     0);
            sourceCell += '\n';
        }
        std::vector<Cell> cells(static_cast<size_t>(smdtable_column_count(table_)));
        std::string chunk;
        int64_t rows = 0;
        int rc;
        while ((rc = smdtable_next(table_)) == SMDTABLE_ROW) {
            for (size_t i = 0; i < cells.size(); ++i)
                cells[i] = cellAt(table_, static_cast<int>(i));
            // The hash takes the cells as read, before they become COPY text, so the source column
            // has no part in it.
            hash.addRow(cells);
            smdquery::appendCopyRow(chunk, cells, types_, origin);
            if (!sourceCell.empty()) {
                // Drops the line feed that ends the row, as sourceCell brings its own: "1\t2\n"
                // becomes "1\t2" and then "1\t2\tx\n".
                chunk.pop_back();
                chunk += sourceCell;
            }
            ++rows;
            if (chunk.size() >= kChunkBytes) send(chunk);
        }
        // The code that ended the loop is judged before the last, partly filled chunk is sent.
        checkReadToEnd(table_, rc);
        send(chunk);
        return rows;
    }

    void send(std::string& chunk) {
        // An empty chunk is not sent; that happens for a file without rows, or when the last row
        // has just filled a chunk.
        if (!chunk.empty() &&
            PQputCopyData(conn_.get(), chunk.data(), static_cast<int>(chunk.size())) != 1) {
            copying_ = false;
            std::string why = error();
            while (PGresult* raw = PQgetResult(conn_.get())) {
                const Result r(raw);
                if (PQresultStatus(raw) != PGRES_COMMAND_OK) why = resultError(raw, why);
            }
            failWith("the server refused the rows: " + why);
        }
        chunk.clear();
    }

    void endCopy() {
        // Cleared first, so that a failure below does not make rollback end the COPY a second
        // time.
        copying_ = false;
        if (PQputCopyEnd(conn_.get(), nullptr) != 1) failWith("cannot end the copy: " + error());
        std::string refused;
        // The server's verdict on the rows, such as a violated constraint, may come just now.
        // Reading on to the null also frees the connection for the next command.
        while (PGresult* raw = PQgetResult(conn_.get())) {
            const Result r(raw);
            if (PQresultStatus(raw) != PGRES_COMMAND_OK) refused = resultError(raw, error());
        }
        if (!refused.empty()) failWith("the server refused the rows: " + refused);
    }

    smdtable* table_;
    // This and load_ refer to the caller's objects, which must outlive the Loader.
    const std::vector<SqlType>& types_;
    const PostgresLoad& load_;
    std::unique_ptr<PGconn, ConnectionCloser> conn_;
    std::string schema_;  // quoted
    std::string ledger_;  // qualified; empty: no ledger
    // Set by tableExists when it finds a table, and read by checkColumns, which must therefore run
    // after it.
    std::string tableOid_;
    bool open_ = false;
    bool copying_ = false;
};

}  // namespace

// The Loader lives for this call alone, so the connection is closed on return.
PostgresLoaded loadIntoPostgres(smdtable* table, const smdtable_pos& start,
                                const std::vector<SqlType>& types, const PostgresLoad& load) {
    return Loader(table, types, load).run(start);
}

}  // namespace smdpy
