/*
 * Writes tables as SQL scripts and holds the naming, typing and quoting rules for them. Unless the
 * table is skipped, begin() opens a transaction, writes the CREATE TABLE and prepares the head of
 * an INSERT; row() joins rows into multi-row statements, and end() closes the last one and
 * commits. The calls must come in that order, since row() relies on the column kinds, the date
 * origin and the INSERT head left by begin(). One sink can take several tables in turn, because
 * begin() sets this state anew.
 */
#include "format_sql.h"

#include <cmath>

#include "values.h"

namespace smdcat {

namespace {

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

class SqlSink final : public TableSink {
  public:
    SqlSink(OutputBuffer& out, const SqlOptions& options, bool raw)
        : out_(out), options_(options), raw_(raw) {}

    void begin(const TableInfo& info, std::span<const Column> columns) override {
        const bool pg = options_.dialect == SqlDialect::Postgresql;
        const size_t maxName = pg ? kPostgresqlNameBytes : std::string::npos;
        // smdcat calls standard input "(standard input)" in messages and
        // titles; as a table it is "stdin", as with --sqlite.
        const std::string table = !options_.table.empty()             ? options_.table
                                  : info.source == "(standard input)" ? "stdin"
                                                                      : sqlTableName(info.source);
        // Cut first, quote second: the limit applies to the name itself, not to its doubled
        // quotes.
        const std::string name = quoteIdentifier(utf8Prefix(table, maxName));
        kinds_.clear();
        for (const Column& c : columns) kinds_.push_back(c.kind);
        origin_ = info.dateOrigin;
        rowsInStatement_ = 0;
        insertHead_.clear();

        std::string s;
        if (!info.firstInStream) s += '\n';
        // These are session settings, so writing them once before the first table is enough for
        // the whole stream.
        if (pg && info.firstInStream) {
            s += "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n";
        }
        // row() and end() check this flag and write nothing, so a table left out here gets no
        // COMMIT without a BEGIN.
        skip_ = columns.empty() && !pg;
        if (skip_) {
            s += "-- SQLite cannot make a table without columns; this one is left out\n";
            out_.write(s);
            return;
        }
        // The drop, the create and the rows share one transaction, so the drop of a replaced table
        // is committed only together with the new one.
        s += "BEGIN;\n";
        if (options_.replace) s += "DROP TABLE IF EXISTS " + name + ";\n";
        s += "CREATE TABLE " + name + " (";
        const std::vector<std::string> names = sqlColumnNames(columns, maxName);
        std::string list;
        for (size_t i = 0; i < columns.size(); ++i) {
            const std::string column = quoteIdentifier(names[i]);
            s += i == 0 ? "\n  " : ",\n  ";
            s += column;
            s += ' ';
            s += sqlType(options_.dialect, columns[i].kind, raw_);
            if (i > 0) list += ", ";
            list += column;
        }
        s += columns.empty() ? ");\n" : "\n);\n";
        out_.write(s);
        // Without columns there is no value list to batch: the head is then a whole statement,
        // which row() writes once per row.
        insertHead_ = columns.empty() ? "INSERT INTO " + name + " DEFAULT VALUES;\n"
                                      : "INSERT INTO " + name + " (" + list + ") VALUES\n(";
    }

    void row(std::span<const Cell> cells) override {
        if (skip_) return;
        if (cells.empty()) {
            out_.write(insertHead_);
            return;
        }
        // Checked before a row is added, so the last row of a statement can take it past
        // kBatchBytes, and a batchRows of 0 still gives one row per statement. With 500, the 501st
        // row starts a new INSERT at the latest.
        if (rowsInStatement_ >= options_.batchRows || statementBytes_ >= SqlOptions::kBatchBytes) {
            closeStatement();
        }
        line_.clear();
        if (rowsInStatement_ == 0) {
            line_ = insertHead_;
            statementBytes_ = 0;
        } else {
            line_ = ",\n(";
        }
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) line_ += ", ";
            value(cells[i], kinds_[i]);
        }
        line_ += ')';
        statementBytes_ += line_.size();
        ++rowsInStatement_;
        out_.write(line_);
    }

    void end() override {
        if (skip_) return;
        closeStatement();
        out_.write("COMMIT;\n");
    }

    bool ok() const override { return !out_.failed(); }

  private:
    // With no INSERT open nothing is written, so a table without rows gets no stray semicolon.
    void closeStatement() {
        if (rowsInStatement_ == 0) return;
        out_.write(";\n");
        rowsInStatement_ = 0;
    }

    // The order of the tests matters: null and text cells are settled by their own type, so raw_
    // changes only the 8-byte cells, and a null in a date column stays NULL.
    void value(const Cell& c, ColumnKind kind) {
        if (c.type == CellType::Null) {
            line_ += "NULL";
        } else if (c.type == CellType::Text) {
            appendTextLiteral(line_, c.text);
        } else if (raw_) {
            if (options_.dialect == SqlDialect::Postgresql) {
                line_ += "decode('";
                appendHex(line_, c.raw);
                line_ += "', 'hex')";
            } else {
                line_ += "X'";
                appendHex(line_, c.raw);
                line_ += '\'';
            }
        } else if (kind == ColumnKind::Date || kind == ColumnKind::Time) {
            char text[values::kMaxValueChars];
            appendTextLiteral(line_, std::string_view(text, dateTimeText(c, kind, origin_, text)));
        } else {
            appendNumber(line_, c.number(), options_.dialect);
        }
    }

    OutputBuffer& out_;
    const SqlOptions options_;
    const bool raw_;
    std::vector<ColumnKind> kinds_;
    uint32_t origin_ = 0;
    bool skip_ = false;
    std::string insertHead_;
    std::string line_;
    // Zero means that no INSERT is open; the next row then writes the head and restarts
    // statementBytes_.
    size_t rowsInStatement_ = 0;
    size_t statementBytes_ = 0;
};

}  // namespace

std::optional<SqlDialect> parseSqlDialect(std::string_view name) {
    if (name == "sqlite") return SqlDialect::Sqlite;
    if (name == "postgresql") return SqlDialect::Postgresql;
    return std::nullopt;
}

std::string sqlTableName(std::string_view path) {
    if (path == "-") return "stdin";
    // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole path is kept.
    std::string_view base = path.substr(path.rfind('/') + 1);
    const size_t dot = base.rfind('.');
    // A dot in first place does not start an extension: .smd stays .smd, while a.tar.gz becomes
    // a.tar.
    if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
    return base.empty() ? "table" : std::string(base);
}

// SqlSink::begin() pairs the result with the columns by index, so it needs one name per column in
// the same order.
std::vector<std::string> sqlColumnNames(std::span<const Column> columns, size_t maxBytes) {
    std::vector<std::string> names;
    names.reserve(columns.size());
    for (const Column& c : columns) names.push_back(c.name);
    return smdquery::uniqueSqlNames(names, maxBytes);
}

void appendTextLiteral(std::string& out, std::string_view text) {
    out += '\'';
    // Each pass copies up to and including a quote, then adds the second one: it's becomes
    // 'it''s'.
    for (size_t q; (q = text.find('\'')) != std::string_view::npos; text.remove_prefix(q + 1)) {
        out.append(text.substr(0, q + 1));
        out += '\'';
    }
    out.append(text);
    out += '\'';
}

std::string_view sqlType(SqlDialect dialect, ColumnKind kind, bool raw) {
    const bool pg = dialect == SqlDialect::Postgresql;
    // With raw, the 8-byte kinds leave the switch for the binary type at the end; Text and None
    // columns are TEXT either way.
    switch (kind) {
        case ColumnKind::Number:
            if (raw) break;
            return pg ? "DOUBLE PRECISION" : "REAL";
        case ColumnKind::Date:
        case ColumnKind::Time:
            if (raw) break;
            return "TEXT";
        case ColumnKind::Text:
        case ColumnKind::None:
            return "TEXT";
    }
    return pg ? "BYTEA" : "BLOB";
}

size_t dateTimeText(const Cell& cell, ColumnKind kind, uint32_t origin, char* out) {
    values::RawText how;
    // The false asks for the readable form; SqlSink::value() deals with raw cells before it gets
    // here.
    return values::formatRawCell(cell, kind, origin, false, out, &how);
}

std::unique_ptr<TableSink> makeSqlSink(OutputBuffer& out, const SqlOptions& options, bool raw) {
    return std::make_unique<SqlSink>(out, options, raw);
}

}  // namespace smdcat
