// SPDX-License-Identifier: MIT
#include "destinations/postgres_sink.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "formats/format_sql.h"
#include "pg_copy.h"
#include "run/messages.h"

namespace smdcat {

namespace {

using smdquery::SqlType;

// A message of libpq or the server on one line: its lines joined by "; ".
std::string oneLine(std::string_view text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        while (!line.empty() && (line.front() == '\t' || line.front() == ' '))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
        if (!line.empty()) {
            if (!out.empty()) out += "; ";
            out += line;
        }
        start = nl + 1;
    }
    return out;
}

struct ResultCloser {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultCloser>;

// The server's words for a failed statement: the message and, when it says
// where (a COPY's line and column), that too.
std::string resultError(const PGresult* r, const PostgresConnection& db) {
    if (r == nullptr) return db.error();
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    if (primary == nullptr) return db.redact(oneLine(PQresultErrorMessage(r)));
    std::string text = primary;
    if (const char* context = PQresultErrorField(r, PG_DIAG_CONTEXT)) {
        text += fmt::format(" ({})", oneLine(context));
    }
    return db.redact(std::move(text));
}

}  // namespace

bool connectionStringParses(const std::string& conninfo) {
    char* parseError = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &parseError);
    PQfreemem(parseError);
    PQconninfoFree(parsed);
    return parsed != nullptr;
}

std::unique_ptr<PostgresConnection> PostgresConnection::open(const std::string& conninfo,
                                                             std::string* error) {
    // The password as the connection string gives it (also inside a URI),
    // as PGPASSWORD gives it, and as libpq finally used it (a password file).
    std::vector<std::string> secrets;
    char* parseError = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &parseError);
    if (parsed == nullptr) {
        // libpq's sentence quotes pieces of the string, which may hold the
        // password: not repeated.
        PQfreemem(parseError);
        *error = kUnparsableConnectionString;
        return nullptr;
    }
    for (const PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
        if (std::string_view(o->keyword) == "password" && o->val != nullptr && *o->val != '\0') {
            secrets.emplace_back(o->val);
        }
    }
    PQconninfoFree(parsed);
    if (const char* p = std::getenv("PGPASSWORD"); p != nullptr && *p != '\0') {
        secrets.emplace_back(p);
    }

    PGconn* conn = PQconnectdb(conninfo.c_str());
    if (conn != nullptr) {
        if (const char* p = PQpass(conn); p != nullptr && *p != '\0') secrets.emplace_back(p);
    }
    std::unique_ptr<PostgresConnection> db(new PostgresConnection(conn, std::move(secrets)));
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
        *error = "cannot connect to PostgreSQL: " +
                 (conn != nullptr ? db->error() : std::string("out of memory"));
        return nullptr;
    }
    if (PQsetClientEncoding(conn, "UTF8") != 0) {
        *error = "cannot set the client encoding to UTF8: " + db->error();
        return nullptr;
    }
    return db;
}

PostgresConnection::~PostgresConnection() { PQfinish(conn_); }

std::string PostgresConnection::error() const { return redact(oneLine(PQerrorMessage(conn_))); }

std::string PostgresConnection::redact(std::string text) const {
    for (const std::string& secret : secrets_) {
        for (size_t at; (at = text.find(secret)) != std::string::npos;) {
            text.replace(at, secret.size(), "********");
        }
    }
    return text;
}

PostgresSink::PostgresSink(PostgresConnection& db, PostgresTarget target)
    : db_(db), target_(std::move(target)) {}

PostgresSink::~PostgresSink() { rollback(); }

void PostgresSink::fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
}

bool PostgresSink::exec(const std::string& sql, const char* what) {
    const Result r(PQexec(db_.handle(), sql.c_str()));
    if (r != nullptr && PQresultStatus(r.get()) == PGRES_COMMAND_OK) return true;
    fail(fmt::format("cannot {}: {}", what, resultError(r.get(), db_)));
    return false;
}

std::vector<PostgresSink::ExistingColumn> PostgresSink::existingColumns(const std::string& oid) {
    const char* params[] = {oid.c_str()};
    const Result r(PQexecParams(db_.handle(),
                                "SELECT a.attname, format_type(a.atttypid, a.atttypmod) "
                                "FROM pg_attribute a WHERE a.attrelid = $1::oid "
                                "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                                1, nullptr, params, nullptr, nullptr, 0));
    std::vector<ExistingColumn> columns;
    if (r == nullptr || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        fail("cannot read the table's columns: " + resultError(r.get(), db_));
        return columns;
    }
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        columns.push_back({PQgetvalue(r.get(), i, 0), PQgetvalue(r.get(), i, 1)});
    }
    return columns;
}

// Finds a table of that name in the schema where CREATE TABLE would put it;
// drops it, checks it for appending or refuses it. True when the rows can
// go into the table named (made here when it is missing).
bool PostgresSink::prepareTable(const std::string& name, const std::vector<std::string>& names,
                                const std::vector<std::string>& types) {
    const std::string quoted = quoteIdentifier(name);
    const auto find = [&] {
        const char* params[] = {name.c_str()};
        return Result(PQexecParams(db_.handle(),
                                   "SELECT c.oid, c.relkind FROM pg_class c JOIN pg_namespace n "
                                   "ON n.oid = c.relnamespace "
                                   "WHERE n.nspname = current_schema() AND c.relname = $1",
                                   1, nullptr, params, nullptr, nullptr, 0));
    };
    Result found = find();
    // Loaders that append to one table, in other processes too, make it
    // one at a time: the first makes it under the lock, held until its
    // transaction ends; the others then find it.
    if (found != nullptr && PQresultStatus(found.get()) == PGRES_TUPLES_OK &&
        PQntuples(found.get()) == 0 && target_.append) {
        const smdquery::ledger::LockKeys keys = smdquery::ledger::createLockKeys(name);
        if (!execParams(smdquery::ledger::kLockSql,
                        {std::to_string(keys.first), std::to_string(keys.second)},
                        "take the table's lock")) {
            return false;
        }
        found = find();
    }
    if (found == nullptr || PQresultStatus(found.get()) != PGRES_TUPLES_OK) {
        fail("cannot look for the table: " + resultError(found.get(), db_));
        return false;
    }
    // A bare name in DROP or COPY would be looked up along the search path,
    // where pg_catalog comes first ("pg_class" would be the catalog): every
    // statement names the schema that the lookup and CREATE TABLE use.
    const Result schema(PQexec(db_.handle(), "SELECT current_schema()"));
    if (schema == nullptr || PQresultStatus(schema.get()) != PGRES_TUPLES_OK) {
        fail("cannot look for the table: " + resultError(schema.get(), db_));
        return false;
    }
    qualified_ = PQgetisnull(schema.get(), 0, 0)
                     ? quoted
                     : quoteIdentifier(PQgetvalue(schema.get(), 0, 0)) + "." + quoted;
    bool exists = PQntuples(found.get()) > 0;
    if (exists) {
        const std::string kind = PQgetvalue(found.get(), 0, 1);
        if (kind != "r" && kind != "p") {
            fail(fmt::format("{} exists and is not a table", quoted));
            return false;
        }
        if (target_.replace) {
            if (!exec("DROP TABLE " + qualified_, "drop the table")) return false;
            exists = false;
        } else if (!target_.append) {
            fail(fmt::format("table {} already exists (--replace replaces it, --append adds to it)",
                             quoted));
            return false;
        }
    }
    if (exists) {
        const std::vector<ExistingColumn> have = existingColumns(PQgetvalue(found.get(), 0, 0));
        if (!error_.empty()) return false;
        for (size_t i = 0; i < std::max(have.size(), names.size()); ++i) {
            if (i >= have.size()) {
                fail(fmt::format("table {} has no column {} ({} in the file)", quoted, i + 1,
                                 quoteIdentifier(names[i])));
                return false;
            }
            if (i >= names.size()) {
                fail(fmt::format("the file has no column {} (table {} has {})", i + 1, quoted,
                                 quoteIdentifier(have[i].name)));
                return false;
            }
            const std::optional<SqlType> theirs =
                smdquery::typeOfDeclared(SqlDialect::Postgresql, have[i].type);
            const std::optional<SqlType> mine =
                smdquery::typeOfDeclared(SqlDialect::Postgresql, types[i]);
            if (have[i].name != names[i] || !mine || !smdquery::appendsInto(*mine, theirs)) {
                fail(smdquery::appendRefusal(i + 1, quoted, have[i].name, have[i].type, names[i],
                                             types[i]));
                return false;
            }
        }
        return true;
    }
    std::string create = "CREATE TABLE " + qualified_ + " (";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) create += ", ";
        create += quoteIdentifier(names[i]);
        create += ' ';
        create += types[i];
    }
    create += ')';
    return exec(create, "make the table");
}

bool PostgresSink::execParams(const std::string& sql, const std::vector<std::string>& params,
                              const char* what) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& p : params) values.push_back(p.c_str());
    const Result r(PQexecParams(db_.handle(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = r != nullptr ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    fail(fmt::format("cannot {}: {}", what, resultError(r.get(), db_)));
    return false;
}

// The ledger's table, made once per connection in a transaction of its own,
// under a lock: CREATE TABLE IF NOT EXISTS alone fails when two loaders run
// it at once.
bool PostgresSink::makeLedger() {
    namespace ledger = smdquery::ledger;
    const std::string name(utf8Prefix(target_.ledger, kPostgresqlNameBytes));
    const Result schema(PQexec(db_.handle(), "SELECT current_schema()"));
    if (schema == nullptr || PQresultStatus(schema.get()) != PGRES_TUPLES_OK ||
        PQgetisnull(schema.get(), 0, 0)) {
        fail("cannot find the schema of the ledger: " + resultError(schema.get(), db_));
        return false;
    }
    ledger_ = quoteIdentifier(PQgetvalue(schema.get(), 0, 0)) + "." + quoteIdentifier(name);
    if (db_.ledgerMade(ledger_)) return true;
    const ledger::LockKeys keys = ledger::createLockKeys(name);
    if (!exec("BEGIN", "start a transaction")) return false;
    const bool made =
        execParams(ledger::kLockSql, {std::to_string(keys.first), std::to_string(keys.second)},
                   "take the ledger's lock") &&
        exec("SET LOCAL client_min_messages = warning", "make the ledger") &&  // no "exists"
        exec(ledger::createSql(ledger::Dialect::Postgres, ledger_), "make the ledger") &&
        exec("COMMIT", "make the ledger");
    if (!made) {
        const Result r(PQexec(db_.handle(), "ROLLBACK"));
        return false;
    }
    db_.setLedgerMade(ledger_);
    return true;
}

// Under the file's lock (held until the transaction ends), what the ledger
// knows of the file; sets skipped_ when its name, size and time are there.
bool PostgresSink::lookUpFile() {
    namespace ledger = smdquery::ledger;
    stamp_ = ledger::stampOf(target_.path.c_str());
    if (!stamp_) {
        fail(fmt::format("cannot stat the file for the ledger: {}", std::strerror(errno)));
        return false;
    }
    const std::string table(utf8Prefix(target_.table, kPostgresqlNameBytes));
    const ledger::LockKeys keys = ledger::lockKeys(ledger_, table, target_.sourceName);
    if (!execParams(ledger::kLockSql, {std::to_string(keys.first), std::to_string(keys.second)},
                    "take the file's lock in the ledger")) {
        return false;
    }
    const char* params[] = {table.c_str(), target_.sourceName.c_str()};
    const Result r(PQexecParams(db_.handle(), ledger::lookupSql(ledger_).c_str(), 2, nullptr,
                                params, nullptr, nullptr, 0));
    if (r == nullptr || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        fail("cannot look the file up in the ledger: " + resultError(r.get(), db_));
        return false;
    }
    if (PQntuples(r.get()) > 0) {
        ledger::Entry entry;
        entry.stamp.size = std::strtoull(PQgetvalue(r.get(), 0, 0), nullptr, 10);
        entry.stamp.mtimeNs = std::strtoll(PQgetvalue(r.get(), 0, 1), nullptr, 10);
        entry.contentHash = PQgetvalue(r.get(), 0, 2);
        entry.rows = std::strtoll(PQgetvalue(r.get(), 0, 3), nullptr, 10);
        entry_ = entry;
    }
    if (ledger::planBefore(entry_, *stamp_) == ledger::Plan::Skip) skipped_ = "already loaded";
    return true;
}

// After the rows: the file recorded in the ledger, or (its content the
// ledger's after all, or changed and not to be reloaded) nothing committed.
bool PostgresSink::recordFile() {
    namespace ledger = smdquery::ledger;
    const std::string digest = hash_.hex();
    const std::string table(utf8Prefix(target_.table, kPostgresqlNameBytes));
    switch (ledger::outcomeAfter(entry_, digest, target_.reloadChanged)) {
        case ledger::Outcome::Same:
            skipped_ = "already loaded (the same content)";
            return false;
        case ledger::Outcome::Changed:
            fail(ledger::changedMessage(quoteIdentifier(table),
                                        "--reload-changed (with --source-column)"));
            return false;
        case ledger::Outcome::Commit:
            break;
    }
    return execParams(ledger::recordSql(ledger::Dialect::Postgres, ledger_),
                      {table, target_.sourceName, std::to_string(stamp_->size),
                       std::to_string(stamp_->mtimeNs), digest, std::to_string(rows_)},
                      "record the file in the ledger");
}

void PostgresSink::begin(const TableInfo& info, std::span<const Column> columns) {
    origin_ = info.dateOrigin;
    types_.assign(info.sqlTypes.begin(), info.sqlTypes.end());
    types_.resize(columns.size(), SqlType::Text);
    chunk_.clear();
    chunk_.reserve(kChunkBytes + (1 << 16));

    std::vector<std::string> names = sqlColumnNames(columns, kPostgresqlNameBytes);
    std::vector<std::string> types;
    for (const SqlType t : types_) types.emplace_back(smdquery::sqlTypeFacts(t).postgresqlShown);
    if (!target_.sourceColumn.empty()) {
        const std::string source(utf8Prefix(target_.sourceColumn, kPostgresqlNameBytes));
        if (const auto clash = sourceColumnClash(names, source)) {
            fail(*clash);
            return;
        }
        names.push_back(source);
        types.emplace_back(smdquery::sqlTypeFacts(SqlType::Text).postgresqlShown);
        const Cell cell = Cell::fromText(target_.sourceName);
        sourceCell_ = "\t";
        smdquery::appendCopyCell(sourceCell_, cell, SqlType::Text, 0);
        sourceCell_ += '\n';
    }

    if (!target_.ledger.empty() && !makeLedger()) return;
    if (!exec("BEGIN", "start a transaction")) return;
    open_ = true;
    const std::string name(utf8Prefix(target_.table, kPostgresqlNameBytes));
    if (!target_.ledger.empty()) {
        for (const Column& c : columns) hash_.addColumn(c.name, static_cast<int>(c.kind));
        if (!lookUpFile() || !skipped_.empty()) return;
    }
    if (!prepareTable(name, names, types)) return;
    if (entry_ && target_.reloadChanged &&
        !execParams(
            smdquery::ledger::deleteSourceRowsSql(qualified_, quoteIdentifier(names.back())),
            {target_.sourceName}, "delete the file's old rows")) {
        return;
    }
    const Result r(PQexec(db_.handle(), ("COPY " + qualified_ + " FROM STDIN").c_str()));
    if (r == nullptr || PQresultStatus(r.get()) != PGRES_COPY_IN) {
        fail("cannot start the copy: " + resultError(r.get(), db_));
        return;
    }
    copying_ = true;
}

void PostgresSink::row(std::span<const Cell> cells) {
    if (!copying_ || !error_.empty()) return;
    if (!ledger_.empty()) hash_.addRow(cells);
    ++rows_;
    smdquery::appendCopyRow(chunk_, cells, types_, origin_);
    if (!sourceCell_.empty()) {
        chunk_.pop_back();
        chunk_ += sourceCell_;
    }
    if (chunk_.size() >= kChunkBytes) sendChunk();
}

bool PostgresSink::sendChunk() {
    if (chunk_.empty() ||
        PQputCopyData(db_.handle(), chunk_.data(), static_cast<int>(chunk_.size())) == 1) {
        chunk_.clear();
        return true;
    }
    // The server ends a COPY as soon as it refuses a row; its reason is in
    // the results that follow.
    chunk_.clear();
    copying_ = false;
    const std::string sending = db_.error();
    while (PGresult* raw = PQgetResult(db_.handle())) {
        const Result r(raw);
        if (PQresultStatus(raw) != PGRES_COMMAND_OK) {
            fail("the server refused the rows: " + resultError(raw, db_));
        }
    }
    fail("cannot send rows: " + sending);
    return false;
}

// Ends the COPY: normally (failure null), or with the server told to discard
// it. True when the server took every row.
bool PostgresSink::endCopy(const char* failure) {
    copying_ = false;
    if (PQputCopyEnd(db_.handle(), failure) != 1) {
        fail("cannot end the copy: " + db_.error());
        return false;
    }
    bool taken = true;
    while (PGresult* raw = PQgetResult(db_.handle())) {
        const Result r(raw);
        if (PQresultStatus(raw) != PGRES_COMMAND_OK) {
            if (failure == nullptr) fail("the server refused the rows: " + resultError(raw, db_));
            taken = false;
        }
    }
    return taken;
}

bool PostgresSink::commit() {
    if (!skipped_.empty()) {
        rollback();
        return true;
    }
    if (!open_ || !error_.empty()) {
        rollback();
        return false;
    }
    if (!sendChunk() || !endCopy(nullptr)) {
        rollback();
        return false;
    }
    if (!ledger_.empty() && !recordFile()) {
        rollback();
        return skipped_.empty() ? false : true;
    }
    // A transaction that failed answers COMMIT with ROLLBACK.
    const Result r(PQexec(db_.handle(), "COMMIT"));
    open_ = false;
    if (r == nullptr || PQresultStatus(r.get()) != PGRES_COMMAND_OK ||
        std::string_view(PQcmdStatus(r.get())) != "COMMIT") {
        fail("cannot commit: " + (r != nullptr && PQresultStatus(r.get()) != PGRES_COMMAND_OK
                                      ? resultError(r.get(), db_)
                                      : std::string("the server rolled the transaction back")));
        return false;
    }
    return true;
}

void PostgresSink::rollback() {
    chunk_.clear();
    if (PQstatus(db_.handle()) != CONNECTION_OK) {
        copying_ = open_ = false;
        return;
    }
    if (copying_) endCopy("the file is not loaded");
    if (open_) {
        const Result r(PQexec(db_.handle(), "ROLLBACK"));
        open_ = false;
    }
}

bool postgresTableExists(PostgresConnection& db, const std::string& table) {
    const std::string name(utf8Prefix(table, kPostgresqlNameBytes));
    const char* params[] = {name.c_str()};
    const Result found(
        PQexecParams(db.handle(),
                     "SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                     "WHERE n.nspname = current_schema() AND c.relname = $1",
                     1, nullptr, params, nullptr, nullptr, 0));
    return found != nullptr && PQresultStatus(found.get()) == PGRES_TUPLES_OK &&
           PQntuples(found.get()) > 0;
}

bool postgresLedgerHas(PostgresConnection& db, const std::string& ledger, const std::string& table,
                       const std::string& path) {
    namespace ledger_ = smdquery::ledger;
    const std::optional<ledger_::Stamp> stamp = ledger_::stampOf(path.c_str());
    if (!stamp) return false;
    const std::string name(utf8Prefix(ledger, kPostgresqlNameBytes));
    const std::string target(utf8Prefix(table, kPostgresqlNameBytes));
    const std::string file = utf8FileName(path);
    const std::string sql = ledger_::lookupSql(quoteIdentifier(name));
    const char* params[] = {target.c_str(), file.c_str()};
    const Result r(PQexecParams(db.handle(), sql.c_str(), 2, nullptr, params, nullptr, nullptr, 0));
    if (r == nullptr || PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) == 0) {
        return false;
    }
    ledger_::Entry entry;
    entry.stamp.size = std::strtoull(PQgetvalue(r.get(), 0, 0), nullptr, 10);
    entry.stamp.mtimeNs = std::strtoll(PQgetvalue(r.get(), 0, 1), nullptr, 10);
    return ledger_::planBefore(entry, *stamp) == ledger_::Plan::Skip;
}

}  // namespace smdcat
