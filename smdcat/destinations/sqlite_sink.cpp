// SPDX-License-Identifier: MIT
#include "destinations/sqlite_sink.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "formats/format_sql.h"
#include "formats/values.h"
#include "run/messages.h"

namespace smdcat {

using smdquery::asciiFolded;

// A database file is never removed, not even one that this run made and
// nothing went into: another process may have opened it meanwhile and be
// about to commit to it, and no lock shows that (SQLite locks only while a
// transaction runs, and its check that the file was not moved skips empty
// databases). What a failed import leaves is an empty file, itself a valid
// empty database.
namespace {

// The database at file (a name SQLite takes as a file, or ":memory:"),
// checked to be one; null with the sentence in *error (which names path).
sqlite3* openDatabase(const std::string& file, const std::string& path, int flags,
                      std::string* error) {
    sqlite3* db = nullptr;
    // NOMUTEX: the connection is used by one thread only, so SQLite need not
    // lock it around every call.
    int rc = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, 5000);
        // 64 MiB of page cache for this connection only: a large table
        // stays in memory until its commit instead of spilling on the way.
        sqlite3_exec(db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
        rc = registerSqliteRowsModule(db);
        // Reading the schema is what shows that a file is not a database.
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "SELECT count(*) FROM main.sqlite_master", nullptr, nullptr,
                              nullptr);
    }
    if (rc != SQLITE_OK) {
        *error = fmt::format("{}: cannot use as SQLite database: {}", path,
                             db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

// OUT.db names a file: a relative name goes in behind "./", so that SQLite
// takes neither ":memory:" nor a "file:" name as anything but a file.
std::string fileName(const std::string& path) {
    return !path.empty() && path[0] != '/' ? "./" + path : path;
}

}  // namespace

std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const std::string& path, std::string* error) {
    sqlite3* db =
        openDatabase(fileName(path), path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (db == nullptr) return nullptr;
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db, path));
}

namespace {

// A database in WAL mode (byte 18 of its header 2) whose log is not there
// holds everything in its file; a connection, read-only too, would make the
// log and its index beside it.
bool walWithoutLog(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    unsigned char header[20];
    const bool read = std::fread(header, 1, sizeof header, f) == sizeof header;
    std::fclose(f);
    struct stat st;
    return read && header[18] == 2 && ::stat((path + "-wal").c_str(), &st) != 0 && errno == ENOENT;
}

// The file as a URI that opens it immutable: read as it is, with no lock
// and no file beside it.
std::string immutableUri(const std::string& path) {
    std::error_code ignored;
    const std::string absolute = std::filesystem::absolute(path, ignored).string();
    std::string uri = "file:";
    for (const char c : absolute) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || std::strchr("/-._~", c) != nullptr) {
            uri += c;
        } else {
            uri += fmt::format("%{:02X}", u);
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

std::unique_ptr<SqliteDatabase> SqliteDatabase::openInMemory(const std::string& path,
                                                             std::string* error) {
    sqlite3* db = openDatabase(":memory:", path, SQLITE_OPEN_READWRITE, error);
    if (db == nullptr) return nullptr;
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db, path));
}

std::unique_ptr<SqliteDatabase> SqliteDatabase::openReadOnly(const std::string& path, bool* missing,
                                                             std::string* error) {
    struct stat st;
    *missing = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
    if (*missing) return openInMemory(path, error);
    sqlite3* db = nullptr;
    if (walWithoutLog(path)) {
        db = openDatabase(immutableUri(path), path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, error);
    } else {
        db = openDatabase(fileName(path), path, SQLITE_OPEN_READONLY, error);
    }
    if (db == nullptr) return nullptr;
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db, path));
}

std::optional<std::string> SqliteDatabase::writeProblem(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A link, dangling too, names where the file is or would be made.
    fs::path file = path;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(file, ec)); ++hops) {
        const fs::path target = fs::read_symlink(file, ec);
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    if (fs::exists(file, ec)) file = fs::canonical(file, ec);
    if (ec) return fmt::format("cannot find the database file: {}", ec.message());
    const bool there = fs::exists(file, ec);
    if (there && ::access(file.c_str(), W_OK) != 0) {
        return fmt::format("the load could not write it: {}", std::strerror(errno));
    }
    // The journal (or the log of WAL mode) is made beside the file; with
    // the log there the directory is not written.
    struct stat st;
    if (there && ::stat((file.string() + "-wal").c_str(), &st) == 0) return std::nullopt;
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        return fmt::format("the load could not {} in {}: {}",
                           there ? "make its journal" : "make it", dir.string(),
                           std::strerror(errno));
    }
    return std::nullopt;
}

std::optional<std::string> SqliteDatabase::nameProblem(const std::string& path) {
    if (path == ":memory:" || path.rfind("file:", 0) == 0) {
        return fmt::format(
            "--sqlite {}: SQLite takes this name as other than a file; name a database file "
            "(./{} for a file of that name)",
            path, path);
    }
    return std::nullopt;
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close_v2(db_); }

SqliteSink::SqliteSink(SqliteDatabase& db, std::string table, SqliteTableOptions options, bool raw)
    : db_(db), table_(std::move(table)), options_(std::move(options)), raw_(raw) {}

SqliteSink::~SqliteSink() { rollback(); }

std::string SqliteSink::sqliteError() const { return sqlite3_errmsg(db_.handle()); }

bool SqliteSink::exec(const char* sql) {
    return sqlite3_exec(db_.handle(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool SqliteSink::write(const std::string& sql, LoadPreview::Kind kind) {
    if (options_.preview == nullptr) return exec(sql.c_str());
    options_.preview->add(kind, sql);
    return true;
}

void SqliteSink::fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
}

// The table's columns against the file's, by name (matchAppendColumns); the
// types are SQLite's to take (a STRICT table refuses a value of another
// type as it is inserted). A column that a row must give: NOT NULL without
// a default, and not the rowid's INTEGER PRIMARY KEY, which SQLite fills;
// a generated column (hidden 2 or 3) takes no value.
bool SqliteSink::checkExisting(const std::vector<std::string>& names) {
    sqlite3_stmt* info = nullptr;
    if (sqlite3_prepare_v2(db_.handle(),
                           "SELECT name, type, \"notnull\" AND dflt_value IS NULL AND NOT "
                           "(pk = 1 AND upper(type) = 'INTEGER') AND hidden = 0, hidden IN (2, 3) "
                           "FROM pragma_table_xinfo(?1, 'main') WHERE hidden <> 1",
                           -1, &info, nullptr) != SQLITE_OK) {
        fail("cannot read the database schema: " + sqliteError());
        return false;
    }
    sqlite3_bind_text(info, 1, table_.data(), static_cast<int>(table_.size()), SQLITE_STATIC);
    std::vector<smdquery::TableColumn> existing;
    while (sqlite3_step(info) == SQLITE_ROW) {
        const auto text = [info](int i) {
            const unsigned char* t = sqlite3_column_text(info, i);
            return t != nullptr ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        existing.push_back(
            {text(0), text(1), sqlite3_column_int(info, 2) != 0, sqlite3_column_int(info, 3) != 0});
    }
    sqlite3_finalize(info);
    const smdquery::AppendColumns match =
        smdquery::matchAppendColumns(names, existing, quoteIdentifier(table_));
    if (!match.refusal.empty()) {
        fail(match.refusal);
        return false;
    }
    insertColumns_.clear();
    for (const size_t column : match.tableColumn) insertColumns_.push_back(existing[column].name);
    return true;
}

// INSERT INTO t SELECT * FROM the batch's rows [, the input's name].
bool SqliteSink::prepareInsert(const std::string& name, size_t columns) {
    if (options_.preview != nullptr) {
        options_.preview->add(LoadPreview::Kind::Rows, "main." + name);
        return true;
    }
    const size_t fromFile = batch_.columns();
    if (!exec(sqliteRowsTableSql(fromFile).c_str())) {
        fail("cannot make the table of rows to insert: " + sqliteError());
        return false;
    }
    std::string list;
    for (const std::string& column : insertColumns_) {
        list += list.empty() ? " (" : ", ";
        list += quoteIdentifier(column);
    }
    if (!list.empty()) list += ')';
    std::string insert = "INSERT INTO main." + name + list + " SELECT *";
    if (columns > fromFile) insert += ", ?2";
    insert += sqliteRowsFrom(fromFile);
    if (sqlite3_prepare_v3(db_.handle(), insert.c_str(), static_cast<int>(insert.size()),
                           SQLITE_PREPARE_PERSISTENT, &insert_, nullptr) != SQLITE_OK) {
        fail(fmt::format("cannot prepare the insert into {}: {}", name, sqliteError()));
        return false;
    }
    if (columns > fromFile) {
        sqlite3_bind_text(insert_, 2, source_.data(), static_cast<int>(source_.size()),
                          SQLITE_STATIC);
    }
    return true;
}

// Runs sql with its parameters bound as text ($1, $2, ... in order); with
// found, the row it gives is read as a ledger entry.
bool SqliteSink::execBound(const std::string& sql, const std::vector<std::string>& params,
                           const char* what, std::optional<smdquery::ledger::Entry>* found) {
    // Only a lookup gives a row: the others write.
    if (options_.preview != nullptr && found == nullptr) {
        options_.preview->add(LoadPreview::Kind::Note, what);
        return true;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_.handle(), sql.c_str(), static_cast<int>(sql.size()), &statement,
                           nullptr) != SQLITE_OK) {
        fail(fmt::format("cannot {}: {}", what, sqliteError()));
        return false;
    }
    for (size_t i = 0; i < params.size(); ++i) {
        sqlite3_bind_text(statement, static_cast<int>(i + 1), params[i].data(),
                          static_cast<int>(params[i].size()), SQLITE_STATIC);
    }
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW && found != nullptr) {
        smdquery::ledger::Entry entry;
        entry.stamp.size = static_cast<uint64_t>(sqlite3_column_int64(statement, 0));
        entry.stamp.mtimeNs = sqlite3_column_int64(statement, 1);
        const unsigned char* hash = sqlite3_column_text(statement, 2);
        entry.contentHash = hash != nullptr ? reinterpret_cast<const char*>(hash) : "";
        entry.rows = sqlite3_column_int64(statement, 3);
        *found = entry;
        rc = SQLITE_DONE;
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) {
        fail(fmt::format("cannot {}: {}", what, sqliteError()));
        return false;
    }
    return true;
}

// Inside the transaction, which holds the write lock: the ledger made when
// missing, and what it knows of the file; sets skipped_ when its name, size
// and time are there.
bool SqliteSink::lookUpFile(const std::string& path, std::span<const Column> columns) {
    namespace ledger = smdquery::ledger;
    stamp_ = ledger::stampOf(path.c_str());
    if (!stamp_) {
        fail(fmt::format("cannot stat the file for the ledger: {}", std::strerror(errno)));
        return false;
    }
    for (const Column& c : columns) hash_.addColumn(c.name, static_cast<int>(c.kind));
    const std::string ledgerName = "main." + quoteIdentifier(options_.ledger);
    // A dry run may find no ledger where the load would make one.
    const bool ledgerThere =
        options_.preview == nullptr ||
        sqlite3_table_column_metadata(db_.handle(), "main", options_.ledger.c_str(), nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr) == SQLITE_OK;
    // CREATE TABLE IF NOT EXISTS: a load runs it every time.
    if ((options_.preview == nullptr || !ledgerThere) &&
        !execBound(ledger::createSql(ledger::Dialect::Sqlite, ledgerName), {}, "make the ledger")) {
        return false;
    }
    if (ledgerThere && !execBound(ledger::lookupSql(ledger::Dialect::Sqlite, ledgerName),
                                  {table_, source_}, "look the file up in the ledger", &entry_)) {
        return false;
    }
    if (ledger::planBefore(entry_, *stamp_) == ledger::Plan::Skip) skipped_ = "already loaded";
    return true;
}

// After the rows: the file recorded in the ledger with the rows that went
// in (not those set aside), or (its content the ledger's after all, or
// changed and not to be reloaded) nothing committed.
bool SqliteSink::recordFile() {
    namespace ledger = smdquery::ledger;
    const std::string digest = readyHash_.empty() ? hash_.hex() : readyHash_;
    // A dry run reads no rows to hash: the content decides in the load.
    if (options_.preview != nullptr && entry_) {
        options_.preview->add(LoadPreview::Kind::Note, changedInLedgerNote(options_.reloadChanged));
    }
    switch (options_.preview != nullptr
                ? ledger::Outcome::Commit
                : ledger::outcomeAfter(entry_, digest, options_.reloadChanged)) {
        case ledger::Outcome::Same:
            skipped_ = "already loaded (the same content)";
            return false;
        case ledger::Outcome::Changed:
            fail(ledger::changedMessage(quoteIdentifier(table_),
                                        "--reload-changed (with --source-column)"));
            return false;
        case ledger::Outcome::Commit:
            break;
    }
    return execBound(
        ledger::recordSql(ledger::Dialect::Sqlite, "main." + quoteIdentifier(options_.ledger)),
        {table_, source_, std::to_string(stamp_->size), std::to_string(stamp_->mtimeNs), digest,
         std::to_string(inserted_)},
        "record the file in the ledger");
}

void SqliteSink::begin(const TableInfo& info, std::span<const Column> columns) {
    types_ = columnSqlTypes(info, columns, raw_);
    batch_.start(types_, info.dateOrigin);
    source_ = utf8FileName(info.path);
    rows_ = inserted_ = 0;
    if (columns.empty()) {
        fail(options_.append ? fmt::format("the file has no columns to go into table {}",
                                           quoteIdentifier(table_))
                             : "the file has no columns, and SQLite cannot make a table without "
                               "any");
        return;
    }
    std::vector<std::string> names = sqlColumnNames(columns, std::string::npos, options_.names);
    if (auto refusal = castTypes(options_.casts, columns, &casts_)) {
        fail(*refusal);
        return;
    }
    if (auto refusal = tableKeys(options_.primaryKey, options_.indexes, columns, &keys_)) {
        fail(*refusal);
        return;
    }
    if (!options_.sourceColumn.empty()) {
        if (const auto clash = sourceColumnClash(names, options_.sourceColumn)) {
            fail(*clash);
            return;
        }
        names.push_back(options_.sourceColumn);
    }
    if (options_.rejects != nullptr) {
        options_.rejects->begin({names.begin(), names.begin() + static_cast<long>(columns.size())},
                                types_, info.dateOrigin);
    }
    // IMMEDIATE: take the write lock now, so that no other writer can slip
    // in between the check for the table and its creation.
    if (!write("BEGIN IMMEDIATE")) {
        fail("cannot start a transaction: " + sqliteError());
        return;
    }
    open_ = true;
    const std::string name = quoteIdentifier(table_);
    if (!options_.ledger.empty() &&
        (!lookUpFile(std::string(info.path), columns) || !skipped_.empty())) {
        return;
    }
    if (!runAround(options_.before, "--before")) return;

    sqlite3_stmt* find = nullptr;
    if (sqlite3_prepare_v2(
            db_.handle(),
            "SELECT type, name FROM main.sqlite_master WHERE name = ?1 COLLATE NOCASE", -1, &find,
            nullptr) != SQLITE_OK) {
        fail("cannot read the database schema: " + sqliteError());
        return;
    }
    sqlite3_bind_text(find, 1, table_.data(), static_cast<int>(table_.size()), SQLITE_STATIC);
    std::string existingType, existingName;
    const int rc = sqlite3_step(find);
    if (rc == SQLITE_ROW) {
        existingType = reinterpret_cast<const char*>(sqlite3_column_text(find, 0));
        existingName = reinterpret_cast<const char*>(sqlite3_column_text(find, 1));
    }
    sqlite3_finalize(find);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        fail("cannot read the database schema: " + sqliteError());
        return;
    }
    if (!existingType.empty()) {
        if (existingType != "table") {
            fail(fmt::format("{} already has {} {} named {}", db_.path(),
                             existingType == "index" ? "an" : "a", existingType,
                             quoteIdentifier(existingName)));
            return;
        }
        if (options_.append || options_.truncate) {
            if (!checkExisting(names)) return;
            if (options_.preview != nullptr)
                options_.preview->action = options_.truncate ? "truncate" : "append";
            if (entry_ && options_.reloadChanged &&
                !execBound(smdquery::ledger::deleteSourceRowsSql(
                               "main." + name, quoteIdentifier(insertColumns_.back())),
                           {source_}, "delete the file's old rows")) {
                return;
            }
            if (options_.truncate && !write("DELETE FROM main." + quoteIdentifier(existingName))) {
                fail(fmt::format("cannot empty table {}: {}", quoteIdentifier(existingName),
                                 sqliteError()));
                return;
            }
            prepareInsert(name, names.size());
            return;
        }
        if (!options_.replace) {
            fail(fmt::format("table {} already exists in {} (--replace replaces it)",
                             quoteIdentifier(existingName), db_.path()));
            return;
        }
        if (options_.preview != nullptr) options_.preview->action = "replace";
        if (!write("DROP TABLE main." + quoteIdentifier(existingName))) {
            fail(fmt::format("cannot drop table {}: {}", quoteIdentifier(existingName),
                             sqliteError()));
            return;
        }
    }

    std::vector<std::string> declared;
    for (size_t i = 0; i < names.size(); ++i) {
        declared.emplace_back(i < casts_.size() && casts_[i] != nullptr
                                  ? std::string_view(*casts_[i])
                                  : sqlTypeName(SqlDialect::Sqlite, i < types_.size()
                                                                        ? types_[i]
                                                                        : smdquery::SqlType::Text));
    }
    const std::string create = sqliteCreateTableSql("main." + name, names, declared, keys_);
    if (options_.preview != nullptr && options_.preview->action.empty())
        options_.preview->action = "create";
    if (!write(create, LoadPreview::Kind::MakeTable)) {
        fail(fmt::format("cannot make table {}: {}", name, sqliteError()));
        return;
    }
    made_ = true;
    names_ = names;
    prepareInsert(name, names.size());
}

void SqliteSink::row(std::span<const Cell> cells) {
    if (!error_.empty() || insert_ == nullptr) return;
    if (!options_.ledger.empty()) hash_.addRow(cells);
    batch_.add(cells);
    ++rows_;
    if (batch_.full()) flush();
}

void SqliteSink::readyRows(SqliteRowBatch batch) {
    if (!error_.empty() || insert_ == nullptr) return;
    flush();
    rows_ += batch.count;
    insert(batch);
}

void SqliteSink::flush() {
    if (batch_.count() == 0 || !error_.empty() || insert_ == nullptr) return;
    insert(batch_.batch());
    batch_.clear();
}

namespace {

// Rows [from, to) of a batch, as a batch of their own.
SqliteRowBatch slice(const SqliteRowBatch& b, uint64_t from, uint64_t to) {
    const size_t values = b.columns * static_cast<size_t>(from), n = b.columns * (to - from);
    return {b.values.substr(values * SqliteRowBatch::kValueBytes, n * SqliteRowBatch::kValueBytes),
            b.types.substr(values, n),
            b.texts,
            b.columns,
            to - from,
            0};
}

// A row of a batch as the texts of its values, for the rows set aside.
std::vector<std::optional<std::string>> fieldsOf(const SqliteRowBatch& b, uint64_t row) {
    std::vector<std::optional<std::string>> fields;
    for (size_t i = 0; i < b.columns; ++i) {
        const size_t at = static_cast<size_t>(row) * b.columns + i;
        const int type = static_cast<unsigned char>(b.types[at]);
        uint64_t bits;
        std::memcpy(&bits, b.values.data() + at * SqliteRowBatch::kValueBytes, sizeof bits);
        if (type == SQLITE_NULL) {
            fields.emplace_back();
        } else if (type == SQLITE_INTEGER) {
            int64_t n;
            std::memcpy(&n, &bits, sizeof n);
            fields.emplace_back(std::to_string(n));
        } else if (type == SQLITE_FLOAT) {
            double d;
            std::memcpy(&d, &bits, sizeof d);
            char text[values::kMaxValueChars];
            fields.emplace_back(std::string(text, values::formatNumber(d, text)));
        } else {
            const std::string_view bytes = b.texts.substr(bits & 0xFFFFFFFFu, bits >> 32);
            if (type == SQLITE_TEXT) {
                fields.emplace_back(bytes);
            } else {
                std::string hex;
                for (const char c : bytes) {
                    hex += smdquery::kHexDigits[static_cast<unsigned char>(c) >> 4];
                    hex += smdquery::kHexDigits[static_cast<unsigned char>(c) & 15];
                }
                fields.emplace_back(std::move(hex));
            }
        }
    }
    return fields;
}

}  // namespace

void SqliteSink::insertSettingAside(SqliteRowBatch batch, uint64_t firstRow) {
    while (batch.count > 0 && error_.empty()) {
        sqlite3_bind_pointer(insert_, 1, &batch, kSqliteRowsPointer, nullptr);
        const int rc = sqlite3_step(insert_);
        const std::string why = rc == SQLITE_DONE ? std::string() : sqliteError();
        sqlite3_reset(insert_);
        sqlite3_bind_null(insert_, 1);
        const uint64_t taken = batch.taken;
        if (rc == SQLITE_DONE && taken == batch.count) {
            inserted_ += taken;
            return;
        }
        const int kind = rc & 0xFF;
        if (rc == SQLITE_DONE || taken == 0 ||
            (kind != SQLITE_CONSTRAINT && kind != SQLITE_MISMATCH && kind != SQLITE_TOOBIG)) {
            fail(fmt::format("cannot insert record {}: {}",
                             options_.firstRecord - 1 + firstRow + std::max<uint64_t>(taken, 1),
                             rc == SQLITE_DONE ? "the rows kept for the import are damaged" : why));
            return;
        }
        // The statement undid its rows: the ones before the refused row go
        // in again, that row is set aside, and the rest are tried on.
        insertSettingAside(slice(batch, 0, taken - 1), firstRow);
        if (!error_.empty()) return;
        if (!options_.rejects->addFields(options_.firstRecord + firstRow + taken - 1,
                                         fieldsOf(batch, taken - 1), why)) {
            fail(options_.rejects->error());
            return;
        }
        batch = slice(batch, taken, batch.count);
        firstRow += taken;
    }
}

void SqliteSink::insert(SqliteRowBatch batch) {
    if (!error_.empty()) return;
    if (options_.rejects != nullptr) {
        insertSettingAside(batch, rows_ - batch.count);
        return;
    }
    const uint64_t count = batch.count;
    sqlite3_bind_pointer(insert_, 1, &batch, kSqliteRowsPointer, nullptr);
    const int rc = sqlite3_step(insert_);
    if (rc != SQLITE_DONE) {
        fail(fmt::format("cannot insert record {}: {}",
                         options_.firstRecord - 1 + inserted_ + std::max<uint64_t>(batch.taken, 1),
                         sqliteError()));
    } else if (batch.taken != count) {
        fail(fmt::format("cannot insert record {}: the rows kept for the import are damaged",
                         options_.firstRecord + inserted_ + batch.taken));
    }
    sqlite3_reset(insert_);
    sqlite3_bind_null(insert_, 1);  // the batch goes now
    inserted_ += batch.taken;
}

namespace {

// The SQL around the rows may do anything in the file's transaction but end
// it (a COMMIT there would commit part of the file, or let the rest commit
// row by row) or begin another: BEGIN, COMMIT and ROLLBACK are refused when
// prepared. Savepoints stay inside the transaction.
int refuseTransactionControl(void*, int action, const char*, const char*, const char*,
                             const char*) {
    return action == SQLITE_TRANSACTION ? SQLITE_DENY : SQLITE_OK;
}

}  // namespace

bool SqliteSink::runAround(const std::vector<std::string>& statements, const char* option) {
    sqlite3_set_authorizer(db_.handle(), &refuseTransactionControl, nullptr);
    for (const std::string& sql : statements) {
        if (!write(sql)) {
            const bool denied = sqlite3_errcode(db_.handle()) == SQLITE_AUTH;
            fail(fmt::format("{} {}: {}", option, values::visible(sql),
                             denied ? std::string(kEndsTheTransaction) : sqliteError()));
            break;
        }
    }
    sqlite3_set_authorizer(db_.handle(), nullptr, nullptr);
    return error_.empty();
}

bool SqliteSink::nameTaken(const std::string& name) const {
    sqlite3_stmt* find = nullptr;
    bool taken = true;  // a name that cannot be looked up is not chosen
    if (sqlite3_prepare_v2(db_.handle(),
                           "SELECT 1 FROM main.sqlite_master WHERE name = ?1 COLLATE NOCASE", -1,
                           &find, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(find, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        taken = sqlite3_step(find) != SQLITE_DONE;
    }
    sqlite3_finalize(find);
    return taken;
}

bool SqliteSink::makeIndexes() {
    if (!made_) return true;
    const auto taken = [this](const std::string& name) { return nameTaken(name); };
    for (const std::string& sql :
         keyStatements(SqlDialect::Sqlite, quoteIdentifier(table_), table_, keys_, names_, taken)) {
        if (!write(sql)) {
            fail(fmt::format("cannot make the index ({}): {}", sql, sqliteError()));
            return false;
        }
    }
    return true;
}

bool SqliteSink::commit() {
    if (open_) flush();
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    if (!skipped_.empty()) {
        rollback();
        return true;
    }
    if (!open_ || !error_.empty() || !makeIndexes()) {
        rollback();
        return false;
    }
    // The ledger's row, the --after SQL and the rows set aside, in this order:
    // a file that the ledger has after all sets nothing aside.
    if (!options_.ledger.empty() && !recordFile()) {
        rollback();
        return !skipped_.empty();
    }
    if (!runAround(options_.after, "--after")) {
        rollback();
        return false;
    }
    if (options_.rejects != nullptr && !options_.rejects->commit()) {
        fail(options_.rejects->error());
        rollback();
        return false;
    }
    if (!write("COMMIT")) {
        fail("cannot commit: " + sqliteError());
        rollback();
        return false;
    }
    open_ = false;
    return true;
}

void SqliteSink::rollback() {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    // A failed COMMIT may already have ended the transaction.
    if (open_ && sqlite3_get_autocommit(db_.handle()) == 0) exec("ROLLBACK");
    open_ = false;
}

std::string sqliteCreateTableSql(const std::string& table, const std::vector<std::string>& names,
                                 const std::vector<std::string>& types, const TableKeys& keys) {
    std::string create = "CREATE TABLE " + table + " (";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) create += ", ";
        create += quoteIdentifier(names[i]);
        create += ' ';
        create += types[i];
    }
    if (!keys.primaryKey.empty()) create += ", " + sqlitePrimaryKeyClause(keys, names);
    create += ")" + sqliteTableSuffix(keys);
    return create;
}

std::string foldedTableName(std::string_view name) { return asciiFolded(name); }

std::set<std::string> foldedTableNames(SqliteDatabase& db) {
    std::set<std::string> names;
    sqlite3_stmt* list = nullptr;
    if (sqlite3_prepare_v2(db.handle(), "SELECT name FROM main.sqlite_master WHERE type = 'table'",
                           -1, &list, nullptr) == SQLITE_OK) {
        while (sqlite3_step(list) == SQLITE_ROW) {
            names.insert(asciiFolded(reinterpret_cast<const char*>(sqlite3_column_text(list, 0))));
        }
    }
    sqlite3_finalize(list);
    return names;
}

}  // namespace smdcat
