// SPDX-License-Identifier: MIT
#include "destinations/postgres_sink.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "formats/format_sql.h"
#include "formats/values.h"
#include "pg_copy.h"
#include "run/messages.h"

namespace smdcat {

namespace {

using smdquery::SqlType;

namespace ledger = smdquery::ledger;

// The advisory lock that a load of the table holds until its transaction
// ends, as one statement of a command.
std::string lockStatement(ledger::LockKeys keys) {
    return fmt::format("SELECT pg_advisory_xact_lock({}, {})", keys.first, keys.second);
}

bool succeeded(const pg_result* r) {
    const ExecStatusType s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

bool stateIs(const pg_result* r, const char* sqlstate) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return state != nullptr && std::string_view(state) == sqlstate;
}

constexpr const char* kDuplicateTable = "42P07";
constexpr const char* kNoSuchSchema = "3F000";
constexpr const char* kMakesTheSchema = " (--create-schema makes it)";
constexpr const char* kSchemaLookupSql =
    "SELECT 1 FROM pg_namespace WHERE oid = to_regnamespace($1)";

std::string joined(const std::vector<std::string>& statements) {
    std::string sql;
    for (const std::string& s : statements) {
        if (!sql.empty()) sql += "; ";
        sql += s;
    }
    return sql;
}

std::string joined(const std::vector<smdcat::LoadPreview::Step>& steps) {
    std::string sql;
    for (const smdcat::LoadPreview::Step& step : steps) {
        if (!sql.empty()) sql += "; ";
        sql += step.text;
    }
    return sql;
}

// A --cast that names our own type (as we spell it, or as the server shows
// it) changes nothing, and the rows may still go in binary.
bool castKeepsType(const std::string& cast, SqlType type) {
    const std::string folded = smdquery::asciiFolded(cast);
    return folded == smdquery::asciiFolded(smdquery::declaredType(SqlDialect::Postgresql, type)) ||
           folded == smdquery::asciiFolded(smdquery::sqlTypeFacts(type).postgresqlShown);
}

}  // namespace

std::string postgresCreateTableSql(const std::string& qualified,
                                   const std::vector<std::string>& names,
                                   const std::vector<std::string>& types) {
    std::string create = "CREATE TABLE " + qualified + " (";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) create += ", ";
        create += quoteIdentifier(names[i]);
        create += ' ';
        create += i < types.size() ? types[i] : std::string("TEXT");
    }
    create += ')';
    return create;
}

std::string postgresTruncateSql(const std::string& qualified) {
    return "TRUNCATE TABLE " + qualified;
}

std::vector<std::string> postgresCreateSchemaSql(const std::string& schemaPrefix) {
    const std::string schema = schemaPrefix.substr(0, schemaPrefix.size() - 1);
    return {lockStatement(ledger::tableLockKeys(schema)),
            "SELECT set_config('smdcat.notices', current_setting('client_min_messages'), true), "
            "set_config('client_min_messages', 'warning', true)",
            "CREATE SCHEMA IF NOT EXISTS " + schema,
            "SELECT set_config('client_min_messages', current_setting('smdcat.notices'), true)"};
}

PostgresSink::PostgresSink(PostgresConnection& db, PostgresTarget target)
    : db_(db), target_(std::move(target)) {}

PostgresSink::~PostgresSink() { rollback(); }

void PostgresSink::fail(std::string message) {
    if (!error_.empty()) return;
    // What an interruption cut short says so, not how the server put it.
    error_ = db_.interrupted() ? "interrupted" : std::move(message);
}

void PostgresSink::refuse(std::string message) {
    refused_ = refused_ || error_.empty();
    fail(std::move(message));
}

std::string PostgresSink::resultError(const pg_result* r) const { return db_.resultError(r); }

// resultError and the server's detail, which names what a constraint found
// (the duplicated key, the failing row, its values cut short by the server).
std::string PostgresSink::resultErrorAndDetail(const pg_result* r) const {
    std::string why = resultError(r);
    if (const char* detail =
            r != nullptr ? PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL) : nullptr) {
        why += "; " + db_.redact(oneLine(detail));
    }
    return why;
}

// Why the rows did not go in: the server's refusal, or the connection lost
// under them (a server that ends it, saying FATAL or PANIC, refused nothing).
std::string PostgresSink::rowsFailure(const pg_result* r) const {
    const char* severity =
        r != nullptr ? PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED) : nullptr;
    const bool ended = severity != nullptr && (std::string_view(severity) == "FATAL" ||
                                               std::string_view(severity) == "PANIC");
    const bool lost = ended || PQstatus(db_.handle()) == CONNECTION_BAD;
    return (lost ? "the connection to the server was lost: " : "the server refused the rows: ") +
           resultErrorAndDetail(r);
}

std::string PostgresSink::createStatement() const {
    std::vector<std::string> types;
    for (size_t i = 0; i < names_.size(); ++i) {
        if (i < casts_.size() && casts_[i] != nullptr) {
            types.push_back(*casts_[i]);
        } else {
            types.emplace_back(i < types_.size()
                                   ? smdquery::declaredType(SqlDialect::Postgresql, types_[i])
                                   : std::string_view("TEXT"));
        }
    }
    return postgresCreateTableSql(qualified_, names_, types);
}

// Into a table that was there, the columns are named: the file's order is
// not the table's, and the table may have more.
std::string PostgresSink::copyStatement() const {
    std::string list;
    for (const std::string& name : copyColumns_) {
        list += list.empty() ? " (" : ", ";
        list += quoteIdentifier(name);
    }
    if (!list.empty()) list += ')';
    return "COPY " + qualified_ + list + (binary_ ? " FROM STDIN (FORMAT binary)" : " FROM STDIN");
}

// The steps of the command that starts the COPY, the COPY last, and its
// COMMIT when nothing runs after the rows.
std::vector<LoadPreview::Step> PostgresSink::copySteps(std::vector<LoadPreview::Step> steps) const {
    // --on-error rows: the first batch's savepoint (pg_row_batches.h).
    if (target_.rejects != nullptr) {
        steps.push_back({LoadPreview::Kind::Statement, PostgresRowBatches::kSavepoint});
    }
    steps.push_back({LoadPreview::Kind::Rows, copyStatement()});
    if (commitsWithCopy_) steps.push_back({LoadPreview::Kind::Statement, "COMMIT"});
    return steps;
}

// A command of statements that all must succeed, in the transaction.
bool PostgresSink::runCommand(const std::string& sql, const char* what) {
    std::vector<PostgresResult> results;
    if (db_.send(sql) && db_.finish(&results)) return true;
    const pg_result* failed = nullptr;
    for (const PostgresResult& r : results) {
        if (!succeeded(r.get())) failed = r.get();
    }
    fail(fmt::format("cannot {}: {}", what, failed != nullptr ? resultError(failed) : db_.error()));
    return false;
}

// One statement of ours after the rows (a key, an index), said with the
// server's detail (the duplicated key).
bool PostgresSink::runStatement(const std::string& sql, const char* what) {
    std::vector<PostgresResult> results;
    if (db_.send(sql) && db_.finish(&results)) return true;
    const pg_result* r = results.empty() ? nullptr : results.back().get();
    fail(fmt::format("cannot {} ({}): {}", what, sql, resultErrorAndDetail(r)));
    return false;
}

// --before or --after: each statement alone, through the extended protocol
// (which takes one statement, so that none hides behind another's
// semicolon), and the transaction still open after it. A COPY of the
// user's from standard input gets no rows and fails; one to standard
// output is read and dropped.
bool PostgresSink::runAround(const std::vector<std::string>& statements, const char* option) {
    for (const std::string& sql : statements) {
        const std::string said = fmt::format("{} {}", option, values::visible(sql));
        db_.userSqlRuns();
        if (!db_.sendParams(sql.c_str(), {})) {
            fail(fmt::format("{}: {}", said, db_.error()));
            return false;
        }
        std::string refusal;
        while (PostgresResult r = db_.next()) {
            const ExecStatusType status = PQresultStatus(r.get());
            // A COPY that cannot be ended leaves nothing more to read.
            if ((status == PGRES_COPY_IN &&
                 !db_.putCopyEnd("smdcat sends no rows to a COPY of --before or --after")) ||
                (status == PGRES_COPY_OUT && !db_.discardCopyOut())) {
                fail(fmt::format("{}: {}", said, db_.error()));
                return false;
            }
            if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) continue;
            if (!succeeded(r.get()) && refusal.empty()) {
                refusal = resultError(r.get());
            }
        }
        if (refusal.empty() && PQtransactionStatus(db_.handle()) != PQTRANS_INTRANS) {
            refusal = PQstatus(db_.handle()) == CONNECTION_OK ? kEndsTheTransaction : db_.error();
        }
        if (!refusal.empty()) {
            fail(fmt::format("{}: {}", said, refusal));
            return false;
        }
    }
    return true;
}

// Sends a command that ends in a COPY (and the COMMIT after it) and waits
// for the server to take rows. True when it does. With duplicate given, a
// table to make that exists already is not said but reported there.
bool PostgresSink::startCopy(const std::string& sql, const char* what, bool* duplicate) {
    if (!db_.send(sql)) {
        fail(fmt::format("cannot {}: {}", what, db_.error()));
        return false;
    }
    open_ = true;
    std::vector<PostgresResult> results;
    const bool ok = db_.finish(&results);
    if (ok && !results.empty() && PQresultStatus(results.back().get()) == PGRES_COPY_IN) {
        if (target_.rejects == nullptr) {
            copying_ = true;
            return true;
        }
        batches_ = std::make_unique<PostgresRowBatches>(
            db_, copyStatement(), binary_ != nullptr,
            std::string(utf8Prefix(target_.table, kPostgresqlNameBytes)),
            [this](uint64_t record, std::string_view row, const std::string& reason) {
                return setAsideSent(record, row, reason);
            });
        batches_->copyStarted();
        return true;
    }
    const pg_result* failed = nullptr;
    for (const PostgresResult& r : results) {
        if (!succeeded(r.get())) failed = r.get();
    }
    if (duplicate != nullptr && failed != nullptr && stateIs(failed, kDuplicateTable)) {
        *duplicate = true;
        return false;
    }
    const bool noSchema = failed != nullptr && stateIs(failed, kNoSuchSchema);
    fail(
        fmt::format("cannot {}: {}{}", what, resultError(failed), noSchema ? kMakesTheSchema : ""));
    return false;
}

// A dry run: the schema of --db-schema is there or made (--create-schema);
// false (said as the load's first statement into it would say it) when not.
bool PostgresSink::schemaThere() {
    const std::string& prefix = db_.schemaPrefix();
    if (target_.createSchema || prefix.empty()) return true;
    const std::string schema = prefix.substr(0, prefix.size() - 1);
    std::vector<PostgresResult> results;
    if (!execParams(kSchemaLookupSql, {schema}, "look for the schema", &results)) {
        return false;
    }
    if (PQntuples(results.back().get()) > 0) return true;
    fail(fmt::format("cannot {}: schema {} does not exist{}",
                     target_.ledger.empty() ? "make the table" : "make the ledger", schema,
                     kMakesTheSchema));
    return false;
}

// The sentence for a table that exists where the load would make one.
bool PostgresSink::refuseExisting(const std::string& quoted) {
    rollback();
    std::vector<std::string> params{qualified_};
    std::vector<PostgresResult> results;
    const bool asked =
        db_.sendParams("SELECT relkind FROM pg_class WHERE oid = to_regclass($1)", params) &&
        db_.finish(&results);
    const pg_result* r = asked ? results.back().get() : nullptr;
    if (r != nullptr && PQntuples(r) == 1) {
        const std::string kind = PQgetvalue(r, 0, 0);
        if (kind != "r" && kind != "p") {
            refuse(fmt::format("{} exists and is not a table", quoted));
            return false;
        }
    }
    refuse(fmt::format("table {} already exists (--replace replaces it, --append adds to it)",
                       quoted));
    return false;
}

// The rows go as UTF-8 (smdcat decodes each file's code page itself): SQL
// of the user's that sets another client_encoding would have the server
// take every byte as that, and store other characters than the file's.
bool PostgresSink::stillUtf8(const char* option) {
    const char* encoding = PQparameterStatus(db_.handle(), "client_encoding");
    if (encoding != nullptr && std::string_view(encoding) == "UTF8") return true;
    fail(
        fmt::format("{} set client_encoding to {}: smdcat sends the rows as UTF-8, the file's "
                    "code page decoded (--encoding names it)",
                    option, encoding != nullptr ? encoding : "?"));
    return false;
}

// --create-schema, and the schema is missing: CREATE SCHEMA, even with IF
// NOT EXISTS, wants the right to make schemas in the database, which a role
// that loads into a schema made for it need not have. A schema made after
// the look (by a run beside this one) is what IF NOT EXISTS is for.
bool PostgresSink::schemaToMake() { return target_.createSchema && schemaMissing(); }

// The schema of the tables is not there (a failed look says so too).
bool PostgresSink::schemaMissing() {
    const std::string& prefix = db_.schemaPrefix();
    if (prefix.empty()) return false;
    std::vector<PostgresResult> results;
    const bool found = db_.sendParams(kSchemaLookupSql, {prefix.substr(0, prefix.size() - 1)}) &&
                       db_.finish(&results) && PQntuples(results.back().get()) > 0;
    return !found;
}

// The statements before the rows: the transaction begun (with the ledger
// it is open already), the schema made, the table's lock, then (after the
// --before SQL, which needs them done) what makes, empties or checks the
// table, sent with the COPY as one command where nothing comes between. A
// dry run puts them in its preview and runs only the lookup.
bool PostgresSink::startTable(const std::string& quoted) {
    std::vector<std::string> head;
    if (ledger_.empty()) head.emplace_back("BEGIN");
    if (schemaToMake()) {
        for (std::string& s : postgresCreateSchemaSql(db_.schemaPrefix())) head.push_back(s);
    }
    head.push_back(lockStatement(ledger::tableLockKeys(qualified_)));
    if (LoadPreview* const preview = target_.preview) {
        for (std::string& s : head) preview->add(LoadPreview::Kind::Statement, std::move(s));
        for (const std::string& s : target_.before) preview->add(LoadPreview::Kind::Statement, s);
        return startAppendOrReplace(quoted, {});
    }
    if (!target_.before.empty()) {
        open_ = true;
        if (!runCommand(joined(head), "start the transaction") ||
            !runAround(target_.before, "--before") || !stillUtf8("--before")) {
            return false;
        }
        head.clear();
    }
    if (target_.append || target_.replace || target_.truncate) {
        return startAppendOrReplace(quoted, std::move(head));
    }
    return startLoad(quoted, std::move(head));
}

// A new table: made and filled in one command. False (with error()) when it
// does not start.
bool PostgresSink::startLoad(const std::string& quoted, std::vector<std::string> head) {
    std::vector<LoadPreview::Step> steps;
    steps.reserve(head.size() + 3);
    for (std::string& s : head) steps.push_back({LoadPreview::Kind::Statement, std::move(s)});
    steps.push_back({LoadPreview::Kind::MakeTable, createStatement()});
    bool duplicate = false;
    if (startCopy(joined(copySteps(std::move(steps))), "make the table", &duplicate)) {
        made_ = true;
        return true;
    }
    return duplicate ? refuseExisting(quoted) : false;
}

// The table found (its columns, one a row: kind, name, type, whether a row
// must give it, whether it is generated) against the file's: each file
// column goes into the table's of its name (matchAppendColumns). The rows go
// in binary only while every column has the file's own type (or is a double
// that takes whole numbers); otherwise as text, which the server casts to
// each column's type, value by value, refusing what it cannot take.
bool PostgresSink::takesTheRows(const pg_result* found, const std::string& quoted) {
    std::vector<smdquery::TableColumn> table;
    if (!PQgetisnull(found, 0, 1)) {
        for (int row = 0; row < PQntuples(found); ++row) {
            table.push_back({PQgetvalue(found, row, 1), PQgetvalue(found, row, 2),
                             std::string_view(PQgetvalue(found, row, 3)) == "t",
                             std::string_view(PQgetvalue(found, row, 4)) == "t"});
        }
    }
    // A COPY without a list of columns would want all of them.
    if (names_.empty() && !table.empty()) {
        refuse(fmt::format("the file has no columns to go into table {}", quoted));
        return false;
    }
    const smdquery::AppendColumns match = smdquery::matchAppendColumns(names_, table, quoted);
    if (!match.refusal.empty()) {
        refuse(match.refusal);
        return false;
    }
    copyColumns_.clear();
    bool sameTypes = true;
    for (size_t i = 0; i < names_.size(); ++i) {
        const smdquery::TableColumn& theirs = table[match.tableColumn[i]];
        copyColumns_.push_back(theirs.name);
        const std::optional<SqlType> mine =
            smdquery::typeOfDeclared(SqlDialect::Postgresql, shown_[i]);
        const std::optional<SqlType> their =
            smdquery::typeOfDeclared(SqlDialect::Postgresql, theirs.type);
        if (!mine || !smdquery::appendsInto(*mine, their)) {
            sameTypes = false;
        } else if (binary_ && *their != *mine) {
            binary_->setType(i, binaryTypeOf(*their));
        }
    }
    if (!sameTypes) binary_.reset();
    return true;
}

// --append, --truncate or --replace (or a dry run): the table looked up
// (after the lock), then dropped, checked (and emptied) or made, and the
// COPY started. A dry run looks the table up outside a transaction and
// takes no lock.
bool PostgresSink::startAppendOrReplace(const std::string& quoted, std::vector<std::string> head) {
    char* literal = PQescapeLiteral(db_.handle(), qualified_.data(), qualified_.size());
    if (literal == nullptr) {
        fail("cannot look for the table: " + db_.error());
        return false;
    }
    LoadPreview* const preview = target_.preview;
    const size_t expected = head.size() + 1;
    head.push_back(fmt::format(
        "SELECT c.relkind, a.attname, format_type(a.atttypid, a.atttypmod), "
        "a.attnotnull AND NOT a.atthasdef AND a.attidentity = '', a.attgenerated <> '' "
        "FROM pg_class c "
        "LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
        "WHERE c.oid = to_regclass({}) ORDER BY a.attnum",
        literal));
    PQfreemem(literal);
    if (!db_.send(joined(head))) {
        fail("cannot look for the table: " + db_.error());
        return false;
    }
    open_ = preview == nullptr;
    std::vector<PostgresResult> results;
    if (!db_.finish(&results) || results.size() != expected) {
        fail("cannot look for the table: " +
             resultError(results.empty() ? nullptr : results.back().get()));
        return false;
    }
    const pg_result* found = results.back().get();
    using Kind = LoadPreview::Kind;
    std::vector<LoadPreview::Step> steps;
    std::string action = "create";
    if (target_.previewMadeByEarlier) {
        action = "append";
        copyColumns_ = names_;
    } else if (PQntuples(found) == 0) {
        if (target_.append && asIsTableExists()) {
            refuse(smdquery::asIsTableRefusal(utf8Prefix(target_.table, kPostgresqlNameBytes),
                                              target_.asIsTable, "--names asis"));
            return false;
        }
        steps.push_back({Kind::MakeTable, createStatement()});
        made_ = true;
    } else {
        const std::string kind = PQgetvalue(found, 0, 0);
        if (kind != "r" && kind != "p") {
            refuse(fmt::format("{} exists and is not a table", quoted));
            return false;
        }
        if (target_.replace) {
            action = "replace";
            steps.push_back({Kind::Statement, "DROP TABLE " + qualified_});
            steps.push_back({Kind::MakeTable, createStatement()});
            made_ = true;
        } else if (!target_.append && !target_.truncate) {
            return refuseExisting(quoted);  // a dry run's plain load
        } else {
            action = target_.truncate ? "truncate" : "append";
            if (!takesTheRows(found, quoted)) return false;
            if (entry_ && target_.reloadChanged &&
                !execParams(
                    ledger::deleteSourceRowsSql(qualified_, quoteIdentifier(copyColumns_.back())),
                    {target_.sourceName}, "delete the file's old rows")) {
                return false;
            }
            if (target_.truncate)
                steps.push_back({Kind::Statement, postgresTruncateSql(qualified_)});
        }
    }
    steps = copySteps(std::move(steps));
    if (preview != nullptr) {
        if (!target_.previewMadeByEarlier && !mayDoAsPreviewed(action)) return false;
        preview->action = action;
        for (LoadPreview::Step& step : steps) preview->steps.push_back(std::move(step));
        return true;
    }
    return startCopy(joined(steps), "start the copy");
}

bool PostgresSink::mayDoAsPreviewed(const std::string& action) {
    const std::string& prefix = db_.schemaPrefix();
    const std::string schema = prefix.empty() ? "" : prefix.substr(0, prefix.size() - 1);
    std::vector<PostgresResult> results;
    // A schema that --create-schema would make asks for the database's CREATE.
    if (!execParams("SELECT coalesce(has_schema_privilege(to_regnamespace(nullif($1, ''))::oid, "
                    "'CREATE'), has_database_privilege(current_database(), 'CREATE')), "
                    "coalesce(has_table_privilege(to_regclass($2)::oid, 'INSERT'), true), "
                    "coalesce(has_table_privilege(to_regclass($2)::oid, 'TRUNCATE'), true), "
                    "coalesce((SELECT pg_has_role(relowner, 'USAGE') FROM pg_class "
                    "WHERE oid = to_regclass($2)), true), "
                    "coalesce('schema ' || (SELECT nspname FROM pg_namespace "
                    "WHERE oid = to_regnamespace(nullif($1, ''))), "
                    "'database ' || current_database())",
                    {schema, qualified_}, "look up the role's rights", &results)) {
        return false;
    }
    const pg_result* r = results.back().get();
    const auto yes = [&](int column) { return std::string_view(PQgetvalue(r, 0, column)) == "t"; };
    const std::string table(utf8Prefix(target_.table, kPostgresqlNameBytes));
    // In the order the load's statements would meet them, in its words.
    const char* const step = action == "create" ? "make the table" : "start the copy";
    std::string denied;
    if (action == "replace" && !yes(3)) {
        denied = "must be owner of table " + table;
    } else if ((action == "create" || action == "replace") && !yes(0)) {
        denied = fmt::format("permission denied for {}", PQgetvalue(r, 0, 4));
    } else if ((action == "truncate" && !yes(2)) || (action != "create" && !yes(1))) {
        denied = "permission denied for table " + table;
    }
    if (!denied.empty()) fail(fmt::format("cannot {}: {}", step, denied));
    // The types of --cast in the CREATE TABLE: the server knows them or not.
    for (size_t i = 0;
         denied.empty() && (action == "create" || action == "replace") && i < casts_.size(); ++i) {
        if (casts_[i] == nullptr) continue;
        if (!execParams("SELECT to_regtype($1) IS NOT NULL", {*casts_[i]}, step, &results)) {
            return false;
        }
        if (std::string_view(PQgetvalue(results.back().get(), 0, 0)) != "t") {
            denied = fmt::format("type \"{}\" does not exist", *casts_[i]);
            fail(fmt::format("cannot {}: {}", step, denied));
        }
    }
    return denied.empty();
}

bool PostgresSink::asIsTableExists() {
    if (target_.asIsTable.empty()) return false;
    const std::string name(utf8Prefix(target_.asIsTable, kPostgresqlNameBytes));
    std::vector<PostgresResult> results;
    return execParams("SELECT 1 FROM pg_class WHERE oid = to_regclass($1)",
                      {db_.schemaPrefix() + quoteIdentifier(name)}, "look for the table",
                      &results) &&
           PQntuples(results.back().get()) > 0;
}

// One statement with its text parameters, in the open transaction or alone.
bool PostgresSink::execParams(const std::string& sql, const std::vector<std::string>& params,
                              const char* what, std::vector<PostgresResult>* results) {
    // Only a lookup gives results: the others write or lock.
    if (target_.preview != nullptr && results == nullptr) {
        if (params.empty()) {
            target_.preview->add(LoadPreview::Kind::Statement, sql);
        } else {
            target_.preview->add(LoadPreview::Kind::Note, what);
        }
        return true;
    }
    std::vector<PostgresResult> own;
    if (results == nullptr) results = &own;
    if (db_.sendParams(sql.c_str(), params) && db_.finish(results)) return true;
    fail(fmt::format("cannot {}: {}", what,
                     results->empty() ? db_.error() : resultError(results->back().get())));
    return false;
}

bool PostgresSink::takeLock(ledger::LockKeys keys, const char* what) {
    return execParams(ledger::kLockSql, {std::to_string(keys.first), std::to_string(keys.second)},
                      what);
}

// The ledger's table, made once per connection in a transaction of its own,
// under the lock of its name.
bool PostgresSink::makeLedger() {
    const std::string name(utf8Prefix(target_.ledger, kPostgresqlNameBytes));
    ledger_ = db_.schemaPrefix() + quoteIdentifier(name);
    if (db_.ledgerMade(ledger_)) return true;
    // A dry run finds no ledger where the load would make one.
    if (target_.preview != nullptr) {
        std::vector<PostgresResult> results;
        ledgerThere_ =
            db_.sendParams("SELECT 1 FROM pg_class WHERE oid = to_regclass($1)", {ledger_}) &&
            db_.finish(&results) && PQntuples(results.back().get()) > 0;
        if (!ledgerThere_) target_.preview->add(LoadPreview::Kind::Note, "make the ledger");
        return true;
    }
    std::vector<std::string> statements{"BEGIN"};
    if (schemaToMake()) {
        statements = postgresCreateSchemaSql(db_.schemaPrefix());
        statements.insert(statements.begin(), "BEGIN");
    }
    const std::string sql =
        fmt::format("{}; {}; SET LOCAL client_min_messages = warning; {}; COMMIT",  // no "exists"
                    joined(statements), lockStatement(ledger::tableLockKeys(ledger_)),
                    ledger::createSql(ledger::Dialect::Postgres, ledger_));
    std::vector<PostgresResult> results;
    open_ = true;
    if (!db_.send(sql) || !db_.finish(&results)) {
        const pg_result* failed = results.empty() ? nullptr : results.back().get();
        fail("cannot make the ledger: " + (failed == nullptr ? db_.error() : resultError(failed)) +
             (failed != nullptr && stateIs(failed, kNoSuchSchema) ? kMakesTheSchema : ""));
        return false;
    }
    open_ = false;
    db_.setLedgerMade(ledger_);
    return true;
}

// The transaction begun, and under the file's lock (held until it ends)
// what the ledger knows of the file; sets skipped_ when its name, size and
// time are there.
bool PostgresSink::lookUpFile() {
    stamp_ = ledger::stampOf(target_.path.c_str());
    if (!stamp_) {
        fail(fmt::format("cannot stat the file for the ledger: {}", std::strerror(errno)));
        return false;
    }
    open_ = target_.preview == nullptr;
    const std::string table(utf8Prefix(target_.table, kPostgresqlNameBytes));
    std::vector<PostgresResult> results;
    if (!execParams("BEGIN", {}, "start a transaction") ||
        !takeLock(ledger::lockKeys(ledger_, table, target_.sourceName),
                  "take the file's lock in the ledger") ||
        (ledgerThere_ &&
         !execParams(ledger::lookupSql(ledger::Dialect::Postgres, ledger_),
                     {table, target_.sourceName}, "look the file up in the ledger", &results))) {
        return false;
    }
    const pg_result* r = ledgerThere_ ? results.back().get() : nullptr;
    if (r != nullptr && PQntuples(r) > 0) {
        ledger::Entry entry;
        entry.stamp.size = std::strtoull(PQgetvalue(r, 0, 0), nullptr, 10);
        entry.stamp.mtimeNs = std::strtoll(PQgetvalue(r, 0, 1), nullptr, 10);
        entry.contentHash = PQgetvalue(r, 0, 2);
        entry.rows = std::strtoll(PQgetvalue(r, 0, 3), nullptr, 10);
        entry_ = entry;
    }
    if (ledger::planBefore(entry_, *stamp_) == ledger::Plan::Skip) skipped_ = "already loaded";
    return true;
}

// After the rows: the file recorded in the ledger, or (its content the
// ledger's after all, or changed and not to be reloaded) nothing committed.
bool PostgresSink::recordFile() {
    const std::string digest = hash_.hex();
    const std::string table(utf8Prefix(target_.table, kPostgresqlNameBytes));
    // A dry run reads no rows to hash: the content decides in the load.
    if (target_.preview != nullptr && entry_) {
        target_.preview->add(LoadPreview::Kind::Note, changedInLedgerNote(target_.reloadChanged));
    }
    switch (target_.preview != nullptr
                ? ledger::Outcome::Commit
                : ledger::outcomeAfter(entry_, digest, target_.reloadChanged)) {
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
    return execParams(
        ledger::recordSql(ledger::Dialect::Postgres, ledger_),
        {table, target_.sourceName, std::to_string(stamp_->size), std::to_string(stamp_->mtimeNs),
         digest, std::to_string(rows_ - (target_.rejects ? target_.rejects->count() : 0))},
        "record the file in the ledger");
}

// The end of a load that runs statements after its rows: the rows ended
// (the COPY, or the last batch of --on-error rows), the key and indexes of
// a table it made, the ledger's row, the --after SQL, the rows set aside
// written out, then COMMIT (which a failed transaction answers with
// ROLLBACK).
bool PostgresSink::finishStepwise() {
    if (!endRows()) return false;
    if (made_) {
        for (const std::string& sql :
             keyStatements(SqlDialect::Postgresql, qualified_, target_.table, keys_, names_)) {
            if (!runStatement(sql, "make the key or index")) return false;
        }
    }
    if (!ledger_.empty() && !recordFile()) return false;
    if (!runAround(target_.after, "--after") || !writeSetAside()) return false;
    std::vector<PostgresResult> results;
    if (!db_.send("COMMIT") || !db_.finish(&results) ||
        std::string_view(PQcmdStatus(results.back().get())) != "COMMIT") {
        // A deferred constraint fails at COMMIT, with the server's reason.
        const pg_result* r = results.empty() ? nullptr : results.back().get();
        const bool answered = r != nullptr && PQresultStatus(r) == PGRES_COMMAND_OK;
        fail("cannot commit: " +
             (answered ? std::string("the server rolled it back") : resultErrorAndDetail(r)));
        if (target_.rejects != nullptr) target_.rejects->withdraw();
        return false;
    }
    open_ = false;
    return true;
}

void PostgresSink::begin(const TableInfo& info, std::span<const Column> columns) {
    db_.setSubject(std::string(info.source));
    origin_ = info.dateOrigin;
    types_.assign(info.sqlTypes.begin(), info.sqlTypes.end());
    types_.resize(columns.size(), SqlType::Text);
    chunk_.clear();
    chunk_.reserve(kChunkBytes + (1 << 16));
    rows_ = 0;

    names_ = sqlColumnNames(columns, kPostgresqlNameBytes, target_.names);
    fileColumns_ = columns.size();
    if (target_.rejects != nullptr) target_.rejects->begin(names_, types_, origin_);
    if (auto refusal = castTypes(target_.casts, columns, &casts_)) {
        refuse(*refusal);
        return;
    }
    if (auto refusal = tableKeys(target_.primaryKey, target_.indexes, columns, &keys_)) {
        refuse(*refusal);
        return;
    }
    // The binary COPY sends each value as our own type: a column cast to
    // another takes its values as text, which the server casts.
    CopyFormat format = target_.format;
    for (size_t i = 0; i < casts_.size(); ++i) {
        if (casts_[i] != nullptr && !castKeepsType(*casts_[i], types_[i])) {
            format = CopyFormat::Text;
        }
    }
    commitsWithCopy_ = target_.ledger.empty() && target_.after.empty() && keys_.empty() &&
                       target_.rejects == nullptr;
    shown_.clear();
    std::vector<BinaryType> binaryTypes;
    for (const SqlType t : types_) {
        shown_.emplace_back(smdquery::sqlTypeFacts(t).postgresqlShown);
        binaryTypes.push_back(binaryTypeOf(t));
    }
    if (format == CopyFormat::Binary) {
        binary_ = std::make_unique<BinaryCopyRows>(std::move(binaryTypes), origin_);
    }
    if (!target_.sourceColumn.empty()) {
        const std::string source(utf8Prefix(target_.sourceColumn, kPostgresqlNameBytes));
        if (const auto clash = sourceColumnClash(names_, source)) {
            refuse(*clash);
            return;
        }
        names_.push_back(source);
        shown_.emplace_back(smdquery::sqlTypeFacts(SqlType::Text).postgresqlShown);
        // Both forms: an append may turn binary rows into text.
        if (binary_) binary_->addConstantText(target_.sourceName);
        const Cell cell = Cell::fromText(target_.sourceName);
        sourceCell_ = "\t";
        smdquery::appendCopyCell(sourceCell_, cell, SqlType::Text, 0);
        sourceCell_ += '\n';
    }
    // A bare name in DROP or COPY would be looked up along the search path,
    // where pg_catalog comes first ("pg_class" would be the catalog): every
    // statement names the schema that CREATE TABLE uses.
    const std::string quoted = quoteIdentifier(utf8Prefix(target_.table, kPostgresqlNameBytes));
    qualified_ = db_.schemaPrefix() + quoted;
    if (!target_.ledger.empty()) {
        for (const Column& c : columns) hash_.addColumn(c.name, static_cast<int>(c.kind));
    }
    const auto start = [&] {
        copyColumns_.clear();
        if (std::string why; !db_.freshSession(&why)) {
            fail(std::move(why));
            return false;
        }
        if (target_.preview != nullptr && !schemaThere()) return false;
        if (!target_.ledger.empty() && (!makeLedger() || !lookUpFile())) return false;
        if (!skipped_.empty()) return true;
        return startTable(quoted);
    };
    bool started = start();
    // A connection that the server ended just before (while it lay unused)
    // took nothing of this file: tried once more on a new one.
    if (!started && PQstatus(db_.handle()) == CONNECTION_BAD && !db_.interrupted()) {
        std::string why;
        if (db_.reconnect(&why)) {
            error_.clear();
            open_ = copying_ = made_ = false;
            entry_.reset();
            qualified_ = db_.schemaPrefix() + quoted;
            started = start();
        }
    }
    if (started && copying_ && binary_) BinaryCopyRows::appendHeader(chunk_);
}

void PostgresSink::row(std::span<const Cell> cells) {
    if ((!copying_ && !batches_) || !error_.empty()) return;
    ++rows_;
    if (!ledger_.empty()) hash_.addRow(cells);
    std::string& out = batches_ ? batches_->rowBytes() : chunk_;
    if (binary_) {
        size_t column = 0;
        if (!binary_->appendRow(out, cells, &column)) {
            const std::string why = fmt::format("column {}: {}", quoteIdentifier(names_[column]),
                                                binary_->refusal(cells[column], column));
            if (batches_) {
                setAsideHere(target_.firstRecord + rows_ - 1, cells, why);
            } else {
                fail(fmt::format("row {}, {}", rows_, why));
            }
            return;
        }
    } else {
        smdquery::appendCopyRow(out, cells, types_, origin_);
        if (!sourceCell_.empty()) {
            out.pop_back();
            out += sourceCell_;
        }
    }
    if (batches_) {
        if (!batches_->added(target_.firstRecord + rows_ - 1)) fail(batches_->error());
    } else if (chunk_.size() >= kChunkBytes) {
        sendChunk();
    }
}

// --on-error rows: a row that the server refused, as it was sent.
bool PostgresSink::setAsideSent(uint64_t record, std::string_view row, const std::string& reason) {
    RejectedRows& rejects = *target_.rejects;
    bool kept = false;
    if (!binary_) {
        kept = rejects.addCopyLine(record, row, reason);
    } else if (binary_->cellsOf(row, fileColumns_, &rejectedCells_)) {
        kept = rejects.add(record, rejectedCells_, reason);
    } else {
        fail(fmt::format("record {}: the row as sent cannot be read back", record));
        return false;
    }
    if (!kept) fail(rejects.error());
    return kept;
}

// --on-error rows: a row that cannot be sent as its columns' types, set
// aside after the rows before it.
void PostgresSink::setAsideHere(uint64_t record, std::span<const Cell> cells,
                                const std::string& reason) {
    if (!batches_->flush()) {
        fail(batches_->error());
    } else if (!target_.rejects->add(record, cells, reason)) {
        fail(target_.rejects->error());
    }
}

bool PostgresSink::sendChunk() {
    if (chunk_.empty() || db_.putCopyData(chunk_)) {
        chunk_.clear();
        return true;
    }
    // The server ends a COPY as soon as it refuses a row; its reason is in
    // the results that follow.
    chunk_.clear();
    copying_ = false;
    const std::string sending = db_.error();
    while (PostgresResult r = db_.next()) {
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
            fail(rowsFailure(r.get()));
        }
    }
    fail("cannot send rows: " + sending);
    return false;
}

// Ends the COPY: normally (failure null), which commits, or with the server
// told to discard it. True when the server took every row and committed.
bool PostgresSink::endCopy(const char* failure) {
    copying_ = false;
    if (!db_.putCopyEnd(failure)) {
        fail("cannot end the copy: " + db_.error());
        return false;
    }
    bool committed = false;
    bool taken = true;
    while (PostgresResult r = db_.next()) {
        if (!succeeded(r.get())) {
            if (failure == nullptr) fail(rowsFailure(r.get()));
            taken = false;
        } else if (std::string_view(PQcmdStatus(r.get())) == "COMMIT") {
            committed = true;
        }
    }
    // With the ledger (or --after, or keys, or --on-error rows), the COMMIT
    // is sent later.
    const bool commits = commitsWithCopy_;
    if (failure == nullptr && taken && !committed && commits) {
        fail("cannot commit: the server rolled the transaction back");
    }
    return taken && (committed || !commits);
}

// The rows' end: the COPY ended (which commits, when the command holds
// the COMMIT), or the last batch of --on-error rows in.
bool PostgresSink::endRows() {
    if (batches_) {
        if (batches_->end()) return true;
        fail(batches_->error());
        return false;
    }
    if (binary_) BinaryCopyRows::appendTrailer(chunk_);
    return sendChunk() && endCopy(nullptr);
}

// --on-error rows: the rows set aside written out, before the COMMIT.
bool PostgresSink::writeSetAside() {
    if (target_.rejects == nullptr || target_.rejects->commit()) return true;
    fail(target_.rejects->error());
    return false;
}

// A dry run's end: the steps after the rows.
bool PostgresSink::commitPreview() {
    if (!error_.empty()) return false;
    if (!skipped_.empty() || commitsWithCopy_) return true;
    LoadPreview& preview = *target_.preview;
    if (made_) {
        for (std::string& sql :
             keyStatements(SqlDialect::Postgresql, qualified_, target_.table, keys_, names_)) {
            preview.add(LoadPreview::Kind::Statement, std::move(sql));
        }
    }
    if (!ledger_.empty() && !recordFile()) return false;
    for (const std::string& sql : target_.after) preview.add(LoadPreview::Kind::Statement, sql);
    preview.add(LoadPreview::Kind::Statement, "COMMIT");
    return true;
}

bool PostgresSink::commit() {
    if (target_.preview != nullptr) return commitPreview();
    if (!skipped_.empty() && error_.empty()) {
        rollback();
        return true;
    }
    if (!open_ || !error_.empty() || (!copying_ && !batches_)) {
        rollback();
        return false;
    }
    if (!commitsWithCopy_) {
        if (finishStepwise()) return true;
        rollback();
        return !skipped_.empty() && error_.empty();
    }
    if (!endRows()) {
        rollback();
        return false;
    }
    open_ = false;
    return true;
}

void PostgresSink::rollback() {
    chunk_.clear();
    if (PQstatus(db_.handle()) != CONNECTION_OK) {
        copying_ = open_ = false;
        batches_.reset();
        return;
    }
    // A COPY that fails skips the COMMIT after it; the transaction is left
    // to ROLLBACK.
    if (copying_) endCopy("the file is not loaded");
    if (batches_) batches_->abandon();
    batches_.reset();
    // A COMMIT that failed (a deferred constraint) has ended the
    // transaction already: a ROLLBACK then would only draw a warning.
    if (PQtransactionStatus(db_.handle()) != PQTRANS_IDLE) {
        std::vector<PostgresResult> results;
        if (db_.send("ROLLBACK")) db_.finish(&results);
    }
    open_ = false;
}

bool postgresTableExists(PostgresConnection& db, const std::string& table) {
    const std::string name(utf8Prefix(table, kPostgresqlNameBytes));
    std::vector<PostgresResult> results;
    return db.sendParams("SELECT 1 FROM pg_class WHERE oid = to_regclass($1)",
                         {db.schemaPrefix() + quoteIdentifier(name)}) &&
           db.finish(&results) && PQntuples(results.back().get()) > 0;
}

bool postgresLedgerHas(PostgresConnection& db, const std::string& ledger, const std::string& table,
                       const std::string& path) {
    const std::optional<ledger::Stamp> stamp = ledger::stampOf(path.c_str());
    if (!stamp) return false;
    const std::string name(utf8Prefix(ledger, kPostgresqlNameBytes));
    const std::string target(utf8Prefix(table, kPostgresqlNameBytes));
    const std::string sql =
        ledger::lookupSql(ledger::Dialect::Postgres, db.schemaPrefix() + quoteIdentifier(name));
    std::vector<PostgresResult> results;
    if (!db.sendParams(sql.c_str(), {target, utf8FileName(path)}) || !db.finish(&results) ||
        PQntuples(results.back().get()) == 0) {
        return false;
    }
    const pg_result* r = results.back().get();
    ledger::Entry entry;
    entry.stamp.size = std::strtoull(PQgetvalue(r, 0, 0), nullptr, 10);
    entry.stamp.mtimeNs = std::strtoll(PQgetvalue(r, 0, 1), nullptr, 10);
    return ledger::planBefore(entry, *stamp) == ledger::Plan::Skip;
}

}  // namespace smdcat
