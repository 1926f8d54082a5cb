// SPDX-License-Identifier: MIT
#include "destinations/postgres_sink.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>

#include "formats/format_sql.h"
#include "formats/pg_copy.h"
#include "formats/values.h"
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

// The line of a COPY that the server refused, from its context ("COPY t,
// line 12, column n: ..."); 0 when it does not say.
size_t copyLine(const PGresult* r) {
    const char* context = PQresultErrorField(r, PG_DIAG_CONTEXT);
    if (context == nullptr) return 0;
    const std::string_view text(context);
    const size_t at = text.find(", line ");
    if (at == std::string_view::npos) return 0;
    size_t line = 0;
    for (size_t i = at + 7; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        line = line * 10 + static_cast<size_t>(text[i] - '0');
    }
    return line;
}

// The server's words for a refused row without the line of its COPY, which
// counts the rows of one send (the record number says which row it is).
std::string withoutLine(std::string reason) {
    const size_t at = reason.find(", line ");
    if (at == std::string::npos) return reason;
    size_t end = at + 7;
    while (end < reason.size() && reason[end] >= '0' && reason[end] <= '9') ++end;
    reason.erase(at, end - at);
    return reason;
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
    const char* params[] = {name.c_str()};
    const Result found(PQexecParams(
        db_.handle(),
        "SELECT c.oid, c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = current_schema() AND c.relname = $1",
        1, nullptr, params, nullptr, nullptr, 0));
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
        } else if (!target_.append && !target_.truncate) {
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
            // A column of --cast goes into whatever the table holds: the server decides.
            const bool cast = i < casts_.size() && casts_[i] != nullptr;
            if (have[i].name != names[i] ||
                (!cast && (!mine || !smdquery::appendsInto(*mine, theirs)))) {
                fail(smdquery::appendRefusal(i + 1, quoted, have[i].name, have[i].type, names[i],
                                             types[i]));
                return false;
            }
        }
        return !target_.truncate || exec("TRUNCATE " + qualified_, "empty the table");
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

void PostgresSink::begin(const TableInfo& info, std::span<const Column> columns) {
    origin_ = info.dateOrigin;
    types_.assign(info.sqlTypes.begin(), info.sqlTypes.end());
    types_.resize(columns.size(), SqlType::Text);
    chunk_.clear();
    chunk_.reserve(kChunkBytes + (1 << 16));

    std::vector<std::string> names = sqlColumnNames(columns, kPostgresqlNameBytes);
    std::vector<std::string> types;
    for (const SqlType t : types_) types.emplace_back(smdquery::sqlTypeFacts(t).postgresqlShown);
    if (auto refusal = castTypes(target_.casts, columns, &casts_)) {
        fail(*refusal);
        return;
    }
    for (size_t i = 0; i < casts_.size(); ++i) {
        if (casts_[i] != nullptr) types[i] = *casts_[i];
    }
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
        appendCopyCell(sourceCell_, cell, SqlType::Text, 0);
        sourceCell_ += '\n';
    }

    if (!exec("BEGIN", "start a transaction")) return;
    open_ = true;
    if (!runAround(target_.before, "--before")) return;
    const std::string name(utf8Prefix(target_.table, kPostgresqlNameBytes));
    if (!prepareTable(name, names, types)) return;
    if (target_.rejects != nullptr) {
        target_.rejects->begin(std::move(names), types_, origin_);
        return;  // a COPY per batch
    }
    const Result r(PQexec(db_.handle(), ("COPY " + qualified_ + " FROM STDIN").c_str()));
    if (r == nullptr || PQresultStatus(r.get()) != PGRES_COPY_IN) {
        fail("cannot start the copy: " + resultError(r.get(), db_));
        return;
    }
    copying_ = true;
}

std::span<const Cell> PostgresSink::mended(std::span<const Cell> cells) {
    if (target_.nul == NulBytes::Keep) return cells;
    const auto holdsNul = [](const Cell& c) {
        return c.type == CellType::Text && c.text.find('\0') != std::string_view::npos;
    };
    if (std::none_of(cells.begin(), cells.end(), holdsNul)) return cells;
    mendedCells_.assign(cells.begin(), cells.end());
    mendedTexts_.resize(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!holdsNul(cells[i])) continue;
        std::string& text = mendedTexts_[i];
        text.clear();
        for (const char c : cells[i].text) {
            if (c != '\0') {
                text += c;
                continue;
            }
            ++nulBytes_;
            if (target_.nul == NulBytes::Replace) text += "\xEF\xBF\xBD";  // U+FFFD
        }
        mendedCells_[i].text = text;
    }
    return mendedCells_;
}

void PostgresSink::row(std::span<const Cell> given) {
    const std::span<const Cell> cells = mended(given);
    if (target_.rejects != nullptr && open_ && error_.empty()) {
        line_.clear();
        appendCopyRow(line_, cells, types_, origin_);
        if (!sourceCell_.empty()) {
            line_.pop_back();
            line_ += sourceCell_;
        }
        if (!batchOpen_ && !startBatch()) return;
        batch_.add(target_.firstRecord + seen_++, line_);
        if (batch_.bytes() - batchSent_ >= kChunkBytes) putBatch();
        if (batch_.bytes() >= kBatchBytes) endBatch();
        return;
    }
    if (!copying_ || !error_.empty()) return;
    appendCopyRow(chunk_, cells, types_, origin_);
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

bool PostgresSink::startBatch() {
    if (!exec("SAVEPOINT smdcat_rows", "make a savepoint")) return false;
    const Result started(PQexec(db_.handle(), ("COPY " + qualified_ + " FROM STDIN").c_str()));
    if (started == nullptr || PQresultStatus(started.get()) != PGRES_COPY_IN) {
        fail("cannot start the copy: " + resultError(started.get(), db_));
        return false;
    }
    batchOpen_ = true;
    batchSent_ = 0;
    return true;
}

// The rows not yet sent; a COPY that the server ended (it refused a row)
// takes nothing more, and its end says why.
void PostgresSink::putBatch() {
    const std::string_view rest = batch_.sentFrom(batchSent_);
    if (!rest.empty() &&
        PQputCopyData(db_.handle(), rest.data(), static_cast<int>(rest.size())) == 1) {
        batchSent_ = batch_.bytes();
    }
}

// Ends the COPY of a savepoint and the savepoint: nothing when the server
// took the rows; else its reason, and the savepoint undoes them.
std::optional<Refusal> PostgresSink::endSavepointCopy() {
    batchOpen_ = false;
    std::optional<Refusal> refusal;
    if (PQputCopyEnd(db_.handle(), nullptr) != 1) refusal = Refusal{db_.error()};
    while (PGresult* raw = PQgetResult(db_.handle())) {
        const Result r(raw);
        if (PQresultStatus(raw) != PGRES_COMMAND_OK && !refusal) {
            refusal = Refusal{withoutLine(resultError(raw, db_)), copyLine(raw)};
        }
    }
    if (PQstatus(db_.handle()) != CONNECTION_OK) {
        fail("the connection to the server ended: " + db_.error());
        return std::nullopt;
    }
    exec(refusal ? "ROLLBACK TO SAVEPOINT smdcat_rows" : "RELEASE SAVEPOINT smdcat_rows",
         "end a savepoint");
    return refusal;
}

// One COPY of rows inside a savepoint, for the halves of a refused batch.
std::optional<Refusal> PostgresSink::copyInSavepoint(std::string_view rows) {
    if (!startBatch()) return std::nullopt;
    if (PQputCopyData(db_.handle(), rows.data(), static_cast<int>(rows.size())) != 1 &&
        PQstatus(db_.handle()) != CONNECTION_OK) {
        fail("cannot send rows: " + db_.error());
        return std::nullopt;
    }
    return endSavepointCopy();
}

void PostgresSink::end() {
    if (batchOpen_ && error_.empty()) endBatch();
}

void PostgresSink::endBatch() {
    putBatch();
    std::optional<Refusal> refusal = endSavepointCopy();
    if (refusal && error_.empty()) {
        sendSplitting(
            batch_, 0, batch_.size(),
            [this](std::string_view rows) { return copyInSavepoint(rows); },
            [this](size_t row, const std::string& reason) {
                if (target_.rejects->addCopyLine(batch_.record(row), batch_.sent(row, row + 1),
                                                 reason)) {
                    return true;
                }
                fail(target_.rejects->error());
                return false;
            },
            [this] { return !error_.empty(); }, std::move(refusal));
    }
    batch_.clear();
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

bool PostgresSink::runAround(const std::vector<std::string>& statements, const char* option) {
    for (const std::string& sql : statements) {
        const Result r(PQexec(db_.handle(), sql.c_str()));
        const ExecStatusType status = r == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(r.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            fail(fmt::format("{} {}: {}", option, values::visible(sql), resultError(r.get(), db_)));
            return false;
        }
    }
    return true;
}

bool PostgresSink::commit() {
    if (!open_ || !error_.empty()) {
        rollback();
        return false;
    }
    if (target_.rejects != nullptr) {
        if (batchOpen_) endBatch();
        if (!error_.empty()) {
            rollback();
            return false;
        }
    } else if (!sendChunk() || !endCopy(nullptr)) {
        rollback();
        return false;
    }
    if (!runAround(target_.after, "--after")) {
        rollback();
        return false;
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
    batch_.clear();
    if (PQstatus(db_.handle()) != CONNECTION_OK) {
        copying_ = open_ = false;
        return;
    }
    if (copying_ || batchOpen_) endCopy("the file is not loaded");
    batchOpen_ = false;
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

}  // namespace smdcat
