// SPDX-License-Identifier: MIT
#include "formats/format_sql.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "formats/table_keys.h"
#include "formats/values.h"
#include "mysql_dialect.h"
#include "pg_copy.h"

namespace smdcat {

namespace {

// Writes tables as an SQL script for PostgreSQL, MySQL or SQLite. begin() settles names, types and
// keys, then opens the transaction and creates the table; row() adds COPY lines or batched INSERT
// values; end() closes the data, and finish() commits or rolls back. A refusal is stored in
// failure_, which turns ok() false and makes finish() roll back an open transaction, while skip_
// silences row() and end() for a table that takes no rows. The free functions further down supply
// names, types and literals, and also judge whether a statement would interfere with the
// transaction.
void appendHex(std::string& out, const std::array<uint8_t, 8>& raw) {
    char hex[values::kMaxValueChars];
    out.append(hex, values::formatRaw(raw, hex));
}

// A number as a literal that reads back to the same double. SQLite has no
// literal for NaN and stores it as NULL whatever it is given; a literal
// beyond the double range reads as an infinity there. PostgreSQL takes the
// special values as quoted, cast text, and keeps the sign of zero that way.
void appendNumber(std::string& out, double v, SqlDialect dialect) {
    const bool pg = dialect == SqlDialect::Postgresql;
    if (std::isnan(v)) {
        out += pg ? "'NaN'::double precision" : "NULL";
    } else if (std::isinf(v)) {
        if (pg) {
            out += v < 0 ? "'-Infinity'::double precision" : "'Infinity'::double precision";
        } else {
            out += v < 0 ? "-9e999" : "9e999";
        }
    } else if (pg && v == 0 && std::signbit(v)) {
        out += "'-0'::double precision";
    } else {
        char text[values::kMaxValueChars];
        out.append(text, values::formatNumber(v, text));
    }
}

// A text for the sqlite3 shell: a literal when the shell keeps it as it is,
// else its bytes cast to TEXT.
void appendSqliteText(std::string& out, std::string_view text) {
    // Newline and tab may stay in a literal, while other control bytes and DEL may not. The letter
    // a followed by byte 0x01 becomes CAST(X'6101' AS TEXT).
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\n' && b != '\t') || b == 0x7F;
    });
    if (plain) {
        appendTextLiteral(out, text);
        return;
    }
    out += "CAST(X'";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        out += smdquery::kHexDigits[b >> 4];
        out += smdquery::kHexDigits[b & 15];
    }
    out += "' AS TEXT)";
}

// A finite number as a MySQL literal that the server reads as a double:
// with an exponent, since 2.5 alone would be a decimal.
void appendMysqlNumber(std::string& out, double v) {
    char text[values::kMaxValueChars];
    const size_t n = values::formatNumber(v, text);
    out.append(text, n);
    // 2.5 becomes 2.5e0, while a text that already has an exponent is left alone. An infinity or
    // NaN must not get here, as the suffix would make nonsense of it.
    if (std::string_view(text, n).find('e') == std::string_view::npos) out += "e0";
}

std::string quoteName(SqlDialect dialect, std::string_view name) {
    return dialect == SqlDialect::Mysql ? smdquery::mysql::quoteIdentifier(name)
                                        : quoteIdentifier(name);
}

// What a dialect's script says before its first table.
std::string_view scriptHead(SqlDialect dialect) {
    switch (dialect) {
        case SqlDialect::Postgresql:
            // With standard_conforming_strings on, a backslash in a literal is an ordinary
            // character, which appendTextLiteral() relies on: it doubles quotes and nothing else.
            return "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n";
        case SqlDialect::Mysql:
            // Strict mode makes the server refuse a value that does not fit instead of altering it
            // with a warning. The assignment replaces the whole mode, so a server default such as
            // ANSI_QUOTES cannot change how the script is read.
            return "SET NAMES utf8mb4;\n"
                   "SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION';\n";
        case SqlDialect::Sqlite:
            break;
    }
    return "";
}

// v must be whole and within the range of int64_t, or the cast is undefined. The buffer suffices,
// since the longest value, -9223372036854775808, has 20 characters.
void appendInteger(std::string& out, double v) {
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, static_cast<int64_t>(v));
    out.append(text, r.ptr);
}

class SqlSink final : public TableSink {
  public:
    SqlSink(OutputBuffer& out, const SqlOptions& options, bool raw)
        : out_(out), options_(options), raw_(raw) {}

    void begin(const TableInfo& info, std::span<const Column> columns) override {
        const SqlDialect dialect = options_.dialect;
        const bool pg = dialect == SqlDialect::Postgresql;
        const bool mysql = dialect == SqlDialect::Mysql;
        // COPY is a PostgreSQL statement; the other dialects get INSERT whatever the option says.
        copy_ = pg && !options_.inserts;
        // The path as given: standard input is "-", and so table stdin.
        const std::string bareName = serverName(
            dialect,
            smdquery::tableOf(options_.table, info.path, std::string::npos, options_.names));
        // Schema and table are quoted apart and joined by a bare dot, because a dot inside the
        // quotes would be part of the name.
        const std::string schema = pg && !options_.schema.empty()
                                       ? quoteIdentifier(serverName(dialect, options_.schema))
                                       : std::string();
        const std::string name =
            (schema.empty() ? "" : schema + ".") + quoteName(dialect, bareName);
        types_ = columnSqlTypes(info, columns, raw_);
        origin_ = info.dateOrigin;
        source_ = utf8FileName(info.path);
        rowsInStatement_ = 0;
        rows_ = 0;
        insertHead_.clear();
        // Cleared before the checks below, so that finish() writes nothing for a table refused
        // before its transaction began.
        open_ = false;
        dropOnRollback_.clear();

        std::vector<std::string> names = tableNames(info, columns);
        std::vector<const std::string*> casts;
        // The refusals come before any output, so a refused table leaves no half-written statement
        // in the script. The pointers in casts refer to options_, which lives as long as the sink.
        if (auto refusal = castTypes(options_.casts, columns, &casts)) {
            failure_ = *refusal;
            skip_ = true;
            return;
        }
        TableKeys keys;
        if (auto refusal = tableKeys(options_.primaryKey, options_.indexes, columns, &keys)) {
            failure_ = *refusal;
            skip_ = true;
            return;
        }
        keysText_.clear();
        fileColumns_.clear();
        // Messages name a column as the file does, not as it was styled or shortened for the
        // server.
        for (const Column& c : columns) fileColumns_.push_back(c.name);
        const bool sourceColumn = !options_.sourceColumn.empty();
        if (sourceColumn) {
            const std::string source = serverName(dialect, options_.sourceColumn);
            // Compared with the final table names, since styling or shortening could itself
            // produce the source column's name.
            if (const auto clash = sourceColumnClash(names, source)) {
                failure_ = *clash;
                skip_ = true;
                return;
            }
            // The source column goes last, so the file's columns keep the same index in names,
            // types_ and casts.
            names.push_back(source);
        }

        std::string s;
        // A blank line parts the tables of a script, and the dialect's settings are written once
        // per stream. DDL output has neither.
        if (!info.firstInStream && !options_.ddl) s += '\n';
        if (info.firstInStream && !options_.ddl) s += scriptHead(dialect);
        // PostgreSQL accepts a table without columns. A source column also makes names non-empty,
        // so such a file is then kept in the other dialects too.
        skip_ = names.empty() && !pg;
        if (skip_) {
            s += mysql ? "-- MySQL and MariaDB cannot make a table without columns; this one is "
                         "left out\n"
                       : "-- SQLite cannot make a table without columns; this one is left out\n";
            out_.write(s);
            return;
        }
        // With --table, the tables after the first in a stream go into the
        // first one's table (the first that commits; --ddl has no rows to
        // roll back, and makes it once).
        const bool create =
            options_.table.empty() || info.firstInStream || (info.tableUnmade && !options_.ddl);
        // MySQL commits a CREATE TABLE at once: its transaction begins after it.
        if (!options_.ddl && !mysql) s += "BEGIN;\n";
        if (create && options_.createSchema && !schema.empty()) {
            s += "CREATE SCHEMA IF NOT EXISTS " + schema + ";\n";
        }
        // In PostgreSQL and SQLite this follows BEGIN, so a rollback brings the old table back.
        if (options_.replace && create && !options_.ddl) {
            s += "DROP TABLE IF EXISTS " + name + ";\n";
        }
        if (create) s += "CREATE TABLE " + name + " (";
        // Built even when the table already exists: COPY and INSERT name their columns, so the
        // file's order need not be the table's.
        std::string list;
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string column = quoteName(dialect, names[i]);
            // The source column lies past the end of types_ and is a text.
            const smdquery::SqlType type = i < types_.size() ? types_[i] : smdquery::SqlType::Text;
            if (create) {
                s += i == 0 ? "\n  " : ",\n  ";
                s += column;
                s += ' ';
                if (i < casts.size() && casts[i] != nullptr) {
                    s += *casts[i];
                } else {
                    s += sqlTypeName(dialect, type);
                }
            }
            if (i > 0) list += ", ";
            list += column;
        }
        if (create) {
            // Outside PostgreSQL the primary key is a clause inside the parentheses, so it has to
            // come before they are closed.
            if (!pg && !keys.primaryKey.empty()) s += ",\n  " + sqlitePrimaryKeyClause(keys, names);
            s += names.empty() ? ")" : "\n)";
            // InnoDB supports transactions, which the ROLLBACK in finish() needs. The binary
            // collation keeps texts that differ just in case apart, for instance in a unique key.
            if (mysql) s += " ENGINE=InnoDB CHARACTER SET utf8mb4 COLLATE utf8mb4_bin";
            if (!pg) s += sqliteTableSuffix(keys);
            s += ";\n";
            for (const std::string& k : keyStatements(dialect, name, bareName, keys, names)) {
                // Held back until finish(), so that the rows are loaded before these statements
                // run.
                keysText_ += k + ";\n";
            }
        }
        if (options_.ddl) {
            s += keysText_;
            out_.write(s);
            // There are no rows in DDL output: row() and end() become silent, and open_ is still
            // false, so finish() writes nothing either.
            skip_ = true;
            return;
        }
        open_ = true;
        if (mysql) {
            s += "START TRANSACTION;\n";
            // Set just when this file made the table. If an earlier file made it, a rollback must
            // leave the table and the rows already committed to it.
            if (create) dropOnRollback_ = "DROP TABLE " + name + ";\n";
        }
        if (copy_) {
            s += "COPY " + name + (names.empty() ? "" : " (" + list + ")") + " FROM stdin;\n";
        } else {
            // The head ends with the opening parenthesis of the first row. Without columns it is a
            // complete statement, which row() repeats for each row.
            insertHead_ = names.empty() ? "INSERT INTO " + name + " DEFAULT VALUES;\n"
                                        : "INSERT INTO " + name + " (" + list + ") VALUES\n(";
        }
        out_.write(s);
        if (sourceColumn) {
            sourceValue_.clear();
            // The value is the same for the whole file, so it is formatted once, in the form its
            // rows use: a COPY cell or an SQL literal.
            if (copy_) {
                smdquery::appendCopyCell(sourceValue_, Cell::fromText(source_),
                                         smdquery::SqlType::Text, 0);
            } else {
                appendText(sourceValue_, source_);
            }
        }
    }

    void row(std::span<const Cell> cells) override {
        if (skip_) return;
        // Counted before the checks, so that messages number the rows from 1.
        ++rows_;
        if (options_.dialect == SqlDialect::Postgresql && holdsNul(cells)) return;
        if (copy_) {
            copyRow(cells);
            return;
        }
        // A row without values cannot join a VALUES list, so it gets a statement of its own.
        // rowsInStatement_ stays 0, and closeStatement() then adds no stray semicolon.
        if (cells.empty() && sourceValue_.empty()) {
            out_.write(insertHead_);
            return;
        }
        // Checked before the row is added: with batchRows 2, five rows make statements of 2, 2 and
        // 1. The byte limit can be passed by the row that reaches it, so a long row is never
        // split.
        if (rowsInStatement_ >= options_.batchRows || statementBytes_ >= SqlOptions::kBatchBytes) {
            closeStatement();
        }
        line_.clear();
        if (rowsInStatement_ == 0) {
            line_ = insertHead_;
            // The count left from the previous statement ends here, as the first row of a new one
            // is built.
            statementBytes_ = 0;
        } else {
            line_ = ",\n(";
        }
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) line_ += ", ";
            value(cells[i], types_[i], i);
        }
        // An empty sourceValue_ means that no source column was asked for.
        if (!sourceValue_.empty()) {
            if (!cells.empty()) line_ += ", ";
            line_ += sourceValue_;
        }
        line_ += ')';
        statementBytes_ += line_.size();
        ++rowsInStatement_;
        out_.write(line_);
    }

    void end() override {
        if (skip_) return;
        if (copy_) {
            // A backslash and a dot alone on a line end the COPY data; psql reads what follows as
            // SQL again.
            out_.write("\\.\n");
        } else {
            closeStatement();
        }
    }

    // Decides the fate of the table after its rows. The key statements go after the data and
    // before COMMIT, and a refusal met in a row forces ROLLBACK even if the input was complete.
    // Clearing open_ makes a second call do nothing.
    void finish(bool complete) override {
        if (!open_) return;
        const bool commits = complete && failure_.empty();
        out_.write(commits ? keysText_ + "COMMIT;\n" : "ROLLBACK;\n" + dropOnRollback_);
        open_ = false;
    }

    bool ok() const override { return !out_.failed() && failure_.empty(); }
    std::string_view failure() const override { return failure_; }

  private:
    void closeStatement() {
        // Rows are joined by commas, so the semicolon is written here, once, and not at all when
        // no row is pending.
        if (rowsInStatement_ == 0) return;
        out_.write(";\n");
        rowsInStatement_ = 0;
    }

    // The names of the table's columns that the file's go into: in one
    // table of several files, those that the file naming the table gives
    // them (PostgreSQL tells "Qty" from "qty").
    std::vector<std::string> tableNames(const TableInfo& info,
                                        std::span<const Column> columns) const {
        // tablePlaces gives, for each column of the file, its index in the table. Places 2 and 0
        // in a table a, b, c yield c and a. When the counts differ, the file's own names are used.
        if (info.tablePlaces.size() != columns.size()) return columnNames(columns);
        const std::vector<std::string> table = columnNames(info.tableColumns);
        std::vector<std::string> names;
        for (const size_t at : info.tablePlaces) names.push_back(table[at]);
        return names;
    }

    std::vector<std::string> columnNames(std::span<const Column> columns) const {
        switch (options_.dialect) {
            case SqlDialect::Postgresql:
                return sqlColumnNames(columns, kPostgresqlNameBytes, options_.names);
            case SqlDialect::Mysql: {
                std::vector<std::string> given;
                for (const Column& c : columns) {
                    // The style is applied before the names are handed over together, so the MySQL
                    // rules work on the names as they will appear.
                    given.push_back(smdquery::styledName(c.name, options_.names));
                }
                return smdquery::mysql::columnNames(given);
            }
            case SqlDialect::Sqlite:
                break;
        }
        // SQLite gets no length limit, hence npos.
        return sqlColumnNames(columns, std::string::npos, options_.names);
    }

    void appendText(std::string& out, std::string_view text) const {
        switch (options_.dialect) {
            case SqlDialect::Postgresql:
                appendTextLiteral(out, text);
                return;
            case SqlDialect::Mysql:
                smdquery::mysql::appendText(out, text);
                return;
            case SqlDialect::Sqlite:
                break;
        }
        appendSqliteText(out, text);
    }

    // PostgreSQL stores no NUL byte in a text, and psql would read the
    // script's line cut at it: the table is refused (--nul mends the texts
    // before they come here), and the row is not written.
    bool holdsNul(std::span<const Cell> cells) {
        // Text cells alone are searched, as the others are written out as digits or hex.
        for (size_t i = 0; i < cells.size(); ++i) {
            if (cells[i].type != CellType::Text ||
                cells[i].text.find('\0') == std::string_view::npos) {
                continue;
            }
            failure_ = "row " + std::to_string(rows_) + ", column " +
                       quoteIdentifier(fileColumns_[i]) +
                       ": a text holds a NUL byte, which PostgreSQL cannot store (--nul strip or "
                       "replace mends it); the table is rolled back";
            return true;
        }
        return false;
    }

    // MySQL has no NaN and no infinity: the table is refused.
    void mysqlNumber(double v, size_t column) {
        if (std::isfinite(v)) {
            appendMysqlNumber(line_, v);
            return;
        }
        char text[values::kMaxValueChars];
        failure_ = "row " + std::to_string(rows_) + ", column " +
                   quoteIdentifier(fileColumns_[column]) + ": " +
                   std::string(text, values::formatNumber(v, text)) +
                   ", which MySQL and MariaDB cannot store; the table is rolled back";
        // Keeps the statement well formed. The value does not survive, because failure_ now makes
        // finish() roll back.
        line_ += "NULL";
    }

    // The order of the cases matters: nulls and texts go by the cell itself, whatever the column's
    // type, and just the remaining 8-byte cells are written by type. A Blob column gets the stored
    // bytes, before anything reads them as a number.
    void value(const Cell& c, smdquery::SqlType type, size_t column) {
        const bool pg = options_.dialect == SqlDialect::Postgresql;
        if (c.type == CellType::Null) {
            line_ += "NULL";
        } else if (c.type == CellType::Text) {
            appendText(line_, c.text);
        } else if (type == smdquery::SqlType::Blob) {
            if (pg) {
                // In PostgreSQL X'...' is a bit string, so bytes go through decode() there.
                line_ += "decode('";
                appendHex(line_, c.raw);
                line_ += "', 'hex')";
            } else {
                line_ += "X'";
                appendHex(line_, c.raw);
                line_ += '\'';
            }
        } else if (type == smdquery::SqlType::Integer && smdquery::isWholeNumber(c.number())) {
            appendInteger(line_, c.number());
        } else {
            char text[values::kMaxValueChars];
            const size_t n = isoText(c, type, origin_, text);
            // A length of 0 means that there is no date or time text for this cell, and the number
            // itself is written instead.
            if (n > 0) {
                appendTextLiteral(line_, std::string_view(text, n));
            } else if (options_.dialect == SqlDialect::Mysql) {
                mysqlNumber(c.number(), column);
            } else {
                appendNumber(line_, c.number(), options_.dialect);
            }
        }
    }

    // Builds one line of COPY data, with tabs between the fields. The source value was put in COPY
    // form by begin() and is added as it is.
    void copyRow(std::span<const Cell> cells) {
        line_.clear();
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) line_ += '\t';
            smdquery::appendCopyCell(line_, cells[i], types_[i], origin_);
        }
        if (!sourceValue_.empty()) {
            if (!cells.empty()) line_ += '\t';
            line_ += sourceValue_;
        }
        line_ += '\n';
        out_.write(line_);
    }

    OutputBuffer& out_;
    const SqlOptions options_;
    const bool raw_;
    std::vector<smdquery::SqlType> types_;
    uint32_t origin_ = 0;
    // Set by begin() when the rows are not to be written: a refusal, a table left out for want of
    // columns, or DDL output.
    bool skip_ = false;
    bool copy_ = false;
    bool open_ = false;                     // BEGIN written, COMMIT or ROLLBACK not yet
    std::string dropOnRollback_;            // mysql: undoes the CREATE TABLE of this file
    std::string keysText_;                  // --pk and --index of a made table, after its rows
    std::vector<std::string> fileColumns_;  // the names of the file's columns, for messages
    uint64_t rows_ = 0;
    std::string source_;
    std::string sourceValue_;  // the source column's value as written, or empty
    std::string failure_;
    std::string insertHead_;
    std::string line_;
    // 0 means that no INSERT is open, so the next row starts with insertHead_.
    size_t rowsInStatement_ = 0;
    size_t statementBytes_ = 0;
};

}  // namespace

namespace {

// The next word of a statement, upper-cased, after spaces and comments
// (-- to the end of the line, /* ... */ nested); empty at anything else.
std::string nextWord(std::string_view sql, size_t& at) {
    // Repeats because spaces and comments can follow one another in any order. It leaves at at the
    // first character that belongs to neither.
    for (;;) {
        while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
        if (sql.substr(at, 2) == "--") {
            // Without a newline find() returns npos, and min() turns that into the end of the
            // text.
            at = std::min(sql.size(), sql.find('\n', at));
        } else if (sql.substr(at, 2) == "/*") {
            int depth = 0;
            while (at < sql.size()) {
                if (sql.substr(at, 2) == "/*") {
                    ++depth;
                    at += 2;
                } else if (sql.substr(at, 2) == "*/") {
                    at += 2;
                    if (--depth == 0) break;
                } else {
                    ++at;
                }
            }
        } else {
            break;
        }
    }
    std::string word;
    // Stops at the first character that is not a letter, so "commit;" gives COMMIT and leaves at
    // on the semicolon.
    while (at < sql.size() && std::isalpha(static_cast<unsigned char>(sql[at]))) {
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[at++])));
    }
    return word;
}

}  // namespace

// Judges sql by the leading keywords of its first statement that is not empty. Statements that
// begin a transaction count as well as those that end one, since the script manages its own.
bool endsTheTransaction(std::string_view sql) {
    size_t at = 0;
    std::string first = nextWord(sql, at);
    // Empty statements before it are nothing to the server: ";COMMIT AND
    // CHAIN" commits, and begins a transaction that looks like the file's.
    while (first.empty() && at < sql.size() && sql[at] == ';') {
        ++at;
        first = nextWord(sql, at);
    }
    if (first == "BEGIN" || first == "START" || first == "COMMIT" || first == "END" ||
        first == "ABORT") {
        return true;
    }
    std::string second = nextWord(sql, at);
    // PREPARE TRANSACTION detaches the current transaction from the session, while a plain PREPARE
    // just names a statement.
    if (first == "PREPARE") return second == "TRANSACTION";
    if (first != "ROLLBACK") return false;
    // ROLLBACK [WORK | TRANSACTION] TO [SAVEPOINT] name stays in the transaction.
    if (second == "WORK" || second == "TRANSACTION") second = nextWord(sql, at);
    // For "ROLLBACK WORK TO s" the second word is first WORK, then TO, so the result is false. A
    // bare ROLLBACK leaves it empty and gives true.
    return second != "TO";
}

// Fills types with one entry per column, null where no cast applies. The entries point into casts,
// which must outlive them. If two casts name the same column, the later one wins, and a cast that
// matches no column is refused with a message.
std::optional<std::string> castTypes(const std::vector<ColumnCast>& casts,
                                     std::span<const Column> columns,
                                     std::vector<const std::string*>* types) {
    types->assign(columns.size(), nullptr);
    for (const ColumnCast& cast : casts) {
        bool found = false;
        for (size_t i = 0; i < columns.size(); ++i) {
            // ASCII case is ignored, and the loop goes on after a match, so a cast reaches columns
            // that differ just in case.
            if (smdquery::asciiFolded(columns[i].name) == smdquery::asciiFolded(cast.column)) {
                (*types)[i] = &cast.type;
                found = true;
            }
        }
        if (!found) {
            return "--cast " + values::visible(cast.column) + "=...: the file has no column " +
                   quoteIdentifier(cast.column);
        }
    }
    return std::nullopt;
}

std::optional<SqlDialect> parseSqlDialect(std::string_view name) {
    for (size_t i = 0; i < std::size(kSqlDialectNames); ++i) {
        // The position in the list is the enum value, so kSqlDialectNames must keep the order of
        // SqlDialect.
        if (kSqlDialectNames[i] == name) return static_cast<SqlDialect>(i);
    }
    return std::nullopt;
}

// Gives the name as the server will keep it. PostgreSQL cuts an overlong identifier by itself, so
// it is cut here first, and later comparisons and statements use the name that really results.
std::string serverName(SqlDialect dialect, std::string_view name) {
    switch (dialect) {
        case SqlDialect::Postgresql:
            return std::string(utf8Prefix(name, kPostgresqlNameBytes));
        case SqlDialect::Mysql:
            return smdquery::mysql::serverName(name);
        case SqlDialect::Sqlite:
            break;
    }
    return std::string(name);
}

// Styling comes before the names are made unique, since it can turn two different names into the
// same one.
std::vector<std::string> sqlColumnNames(std::span<const Column> columns, size_t maxBytes,
                                        NameStyle style) {
    std::vector<std::string> names;
    names.reserve(columns.size());
    for (const Column& c : columns) names.push_back(smdquery::styledName(c.name, style));
    return smdquery::uniqueSqlNames(names, maxBytes);
}

// Doubles the single quotes: for it's the loop appends it' and a second quote, then the rest,
// giving 'it''s'. Nothing else is escaped, so the server must read backslashes as plain
// characters.
void appendTextLiteral(std::string& out, std::string_view text) {
    out += '\'';
    for (size_t q; (q = text.find('\'')) != std::string_view::npos; text.remove_prefix(q + 1)) {
        out.append(text.substr(0, q + 1));
        out += '\'';
    }
    out.append(text);
    out += '\'';
}

std::optional<std::string> sourceColumnClash(const std::vector<std::string>& names,
                                             std::string_view source) {
    for (const std::string& n : names) {
        // Compared without ASCII case, because SQLite and MySQL take Qty and qty for the same
        // column.
        if (smdquery::asciiFolded(n) == smdquery::asciiFolded(source)) {
            return "the file has a column " + quoteIdentifier(n) +
                   " already; --source-column needs another name";
        }
    }
    return std::nullopt;
}

// The type that follows from the kind alone. Dates and times become Real here, the number as
// stored; a real date or time type comes just from the types that the table info supplies.
smdquery::SqlType kindSqlType(ColumnKind kind, bool raw) {
    using smdquery::SqlType;
    switch (kind) {
        case ColumnKind::Number:
            return raw ? SqlType::Blob : SqlType::Real;
        case ColumnKind::Date:
        case ColumnKind::Time:
            return raw ? SqlType::Blob : SqlType::Real;
        case ColumnKind::Text:
            return SqlType::Text;
        case ColumnKind::None:
            break;
    }
    return SqlType::None;
}

std::vector<smdquery::SqlType> columnSqlTypes(const TableInfo& info,
                                              std::span<const Column> columns, bool raw) {
    // Types supplied with the table win when there is one for each column, and raw is then not
    // consulted.
    if (info.sqlTypes.size() == columns.size()) {
        return {info.sqlTypes.begin(), info.sqlTypes.end()};
    }
    std::vector<smdquery::SqlType> types;
    for (const Column& c : columns) types.push_back(kindSqlType(c.kind, raw));
    return types;
}

// Returns the length written to out, or 0 when the cell should be stored as a number instead.
size_t isoText(const Cell& cell, smdquery::SqlType type, uint32_t origin, char* out) {
    const double v = cell.number();
    if (type == smdquery::SqlType::Date) return values::formatDate(v, origin, out);
    if (type != smdquery::SqlType::Time) return 0;
    smdtable_time t;
    // A time with a fraction of a second is not written as text, as the text would lose the
    // fraction.
    if (smdtable_time_of(v, &t) == 0 || !smdquery::isWholeSecond(t)) return 0;
    return values::formatTime(v, out);
}

size_t dateTimeText(const Cell& cell, ColumnKind kind, uint32_t origin, char* out) {
    values::RawText how;
    // Raw output is switched off here, so the caller gets the readable form even where the table
    // itself is written raw.
    return values::formatRawCell(cell, kind, origin, false, out, &how);
}

std::unique_ptr<TableSink> makeSqlSink(OutputBuffer& out, const SqlOptions& options, bool raw) {
    // The sink copies the options but keeps a reference to out, which must outlive it.
    return std::make_unique<SqlSink>(out, options, raw);
}

}  // namespace smdcat
