// SPDX-License-Identifier: MIT
// What the SQL, SQLite and progress tests share: the helpers of
// support/programs.h under this namespace, hex text of bytes, the table that
// smdcat reads from a file (through its own reading of the table library),
// kept; a database read back through the SQLite library and what an import
// must have stored in it; tables fed to a sink directly; and the fixture of
// the tests that run smdcat --sqlite end to end.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "reader/smd_format.h"
#include "smdcat/formats/format_sql.h"
#include "smdcat/formats/output_buffer.h"
#include "smdcat/formats/sink.h"
#include "smdcat/formats/values.h"
#include "smdcat/run/read_table.h"
#include "support/document.h"
#include "support/programs.h"
#include "support/smd_writer.h"
#include "support/tables.h"

namespace sqltest {

namespace fs = std::filesystem;
using smdtest::env;
using smdtest::Outcome;
using smdtest::readFile;
using smdtest::runProgram;
using smdtest::runSmdcat;
using smdtest::TempDir;
using smdtest::writeFile;

inline std::string hex(const uint8_t* p, size_t n) {
    return smdtest::hex(std::vector<uint8_t>(p, p + n));
}

inline std::string hex(std::string_view s) {
    return hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// A cell as the filter delivered it, owning its text.
struct KeptCell {
    smdcat::CellType type = smdcat::CellType::Null;
    std::string text;
    std::array<uint8_t, 8> raw{};

    smdcat::Cell view() const {
        smdcat::Cell c;
        c.type = type;
        c.text = text;
        c.raw = raw;
        return c;
    }
};

struct Kept {
    std::vector<smdcat::Column> columns;
    uint32_t origin = SMD_DATE_ORIGIN;
    std::vector<std::vector<KeptCell>> rows;
    // The SQL types that smdcat's typing pass gives (empty: none was run).
    std::vector<smdquery::SqlType> types;
};

class KeepingSink final : public smdcat::TableSink {
  public:
    explicit KeepingSink(Kept& k) : k_(k) {}
    void begin(const smdcat::TableInfo& info, std::span<const smdcat::Column> columns) override {
        k_.columns.assign(columns.begin(), columns.end());
        k_.origin = info.dateOrigin;
    }
    void row(std::span<const smdcat::Cell> cells) override {
        auto& r = k_.rows.emplace_back();
        for (const smdcat::Cell& c : cells) r.push_back({c.type, std::string(c.text), c.raw});
    }
    void end() override {}

  private:
    Kept& k_;
};

// The table that smdcat reads from a file (code page 437), through the same
// reading.
inline Kept deliver(const std::string& path) {
    smdtable* t = nullptr;
    const int rc = smdtable_open(path.c_str(), nullptr, &t);
    const smdcat::TablePtr table(t);
    if (rc != SMDTABLE_OK) throw std::runtime_error(path + ": " + smdtable_errmsg(t));
    Kept k;
    k.types = smdcat::typeColumns(table.get(), {}, false, true).types;
    KeepingSink sink(k);
    smdcat::readTable(table.get(), sink, smdcat::TableInfo{}, {});
    return k;
}

namespace format = smd::format;
using smdcat::CellType;
using smdcat::Column;
using smdcat::ColumnKind;
using smdtest::SmdWriter;
using W = smdtest::Cell;  // a cell written into a fixture file
using C = smdcat::Cell;   // a cell handed to a sink

// How PostgreSQL targets name the tables and columns from a file by default.
inline constexpr smdcat::NameStyle kPostgresNames = smdcat::NameStyle::Lower;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Reading a database back

// A value as SQLite holds it: "null", "text:...", "real:<shortest decimal>",
// "int:N" or "blob:<hex>".
inline std::string describe(sqlite3_stmt* s, int i) {
    switch (sqlite3_column_type(s, i)) {
        case SQLITE_NULL:
            return "null";
        case SQLITE_INTEGER:
            return "int:" + std::to_string(sqlite3_column_int64(s, i));
        case SQLITE_FLOAT: {
            char text[smdcat::values::kMaxValueChars];
            return "real:" + std::string(text, smdcat::values::formatNumber(
                                                   sqlite3_column_double(s, i), text));
        }
        case SQLITE_TEXT:
            return "text:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                                         static_cast<size_t>(sqlite3_column_bytes(s, i)));
        default:
            return "blob:" + hex(static_cast<const uint8_t*>(sqlite3_column_blob(s, i)),
                                 static_cast<size_t>(sqlite3_column_bytes(s, i)));
    }
}

using Rows = std::vector<std::vector<std::string>>;

class Db {
  public:
    explicit Db(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + path);
        }
    }
    ~Db() { sqlite3_close_v2(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    sqlite3* get() const { return db_; }

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string m = message != nullptr ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(m + " in: " + sql.substr(0, 200));
        }
    }
    Rows query(const std::string& sql) const {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
        }
        Rows rows;
        while (sqlite3_step(s) == SQLITE_ROW) {
            rows.emplace_back();
            for (int i = 0; i < sqlite3_column_count(s); ++i) rows.back().push_back(describe(s, i));
        }
        sqlite3_finalize(s);
        return rows;
    }
    std::vector<std::string> tables() const {
        std::vector<std::string> names;
        for (const auto& r :
             query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
            names.push_back(r[0].substr(5));
        }
        return names;
    }
    // "name TYPE" of each column.
    std::vector<std::string> columns(const std::string& table) const {
        std::vector<std::string> out;
        for (const auto& r :
             query("SELECT name, type FROM pragma_table_info(" + literal(table) + ")")) {
            out.push_back(r[0].substr(5) + " " + r[1].substr(5));
        }
        return out;
    }
    Rows rows(const std::string& table) const {
        return query("SELECT * FROM " + smdcat::quoteIdentifier(table) + " ORDER BY rowid");
    }

  private:
    static std::string literal(const std::string& s) {
        std::string out;
        smdcat::appendTextLiteral(out, s);
        return out;
    }
    sqlite3* db_ = nullptr;
};

// The types that a kept table's columns get: the typing pass's, or with raw
// (or when it was not run) those of the kinds alone.
inline std::vector<smdquery::SqlType> typesOf(const Kept& k, bool raw) {
    if (!raw && k.types.size() == k.columns.size()) return k.types;
    std::vector<smdquery::SqlType> types;
    for (const Column& c : k.columns) types.push_back(smdcat::kindSqlType(c.kind, raw));
    return types;
}

// What the import must have stored for a kept table.
inline Rows expectedRows(const Kept& k, bool raw = false) {
    using smdquery::SqlType;
    const std::vector<SqlType> types = typesOf(k, raw);
    Rows rows;
    for (const auto& r : k.rows) {
        auto& out = rows.emplace_back();
        for (size_t i = 0; i < r.size(); ++i) {
            const C c = r[i].view();
            char text[smdcat::values::kMaxValueChars];
            size_t iso = 0;
            if (c.type == CellType::Null) {
                out.push_back("null");
            } else if (c.type == CellType::Text) {
                out.push_back("text:" + r[i].text);
            } else if (types[i] == SqlType::Blob) {
                out.push_back("blob:" + std::string(text, smdcat::values::formatRaw(c.raw, text)));
            } else if (types[i] == SqlType::Integer) {
                out.push_back("int:" + std::to_string(static_cast<int64_t>(c.number())));
            } else if ((iso = smdcat::isoText(c, types[i], k.origin, text)) > 0) {
                out.push_back("text:" + std::string(text, iso));
            } else if (std::isnan(c.number())) {
                out.push_back("null");  // all that SQLite stores for NaN
            } else {
                // SQLite keeps no negative zero.
                const double v = c.number() == 0 ? 0.0 : c.number();
                out.push_back("real:" + std::string(text, smdcat::values::formatNumber(v, text)));
            }
        }
    }
    return rows;
}

inline std::vector<std::string> expectedColumns(const Kept& k, bool raw = false) {
    const std::vector<std::string> names = smdcat::sqlColumnNames(k.columns);
    const std::vector<smdquery::SqlType> types = typesOf(k, raw);
    std::vector<std::string> out;
    for (size_t i = 0; i < names.size(); ++i) {
        out.push_back(names[i] + " " +
                      std::string(smdcat::sqlTypeName(smdcat::SqlDialect::Sqlite, types[i])));
    }
    return out;
}

// Feeds a kept table to a sink as the reader does.
inline void feed(smdcat::TableSink& sink, const Kept& k, const std::string& source = "t.smd") {
    smdcat::TableInfo info;
    info.source = source;
    info.path = source;
    info.dateOrigin = k.origin;
    info.sqlTypes = k.types;
    sink.begin(info, k.columns);
    std::vector<C> cells;
    for (const auto& r : k.rows) {
        cells.clear();
        for (const KeptCell& c : r) cells.push_back(c.view());
        sink.row(cells);
    }
    sink.end();
}

inline KeptCell num(double v) {
    const C c = C::fromNumber(v);
    return {CellType::Raw8, "", c.raw};
}
inline KeptCell txt(std::string s) { return {CellType::Text, std::move(s), {}}; }
inline const KeptCell kNull{};

inline Column col(std::string name, ColumnKind kind) {
    Column c;
    c.name = std::move(name);
    c.kind = kind;
    return c;
}

// One column of each kind and values at the edges of each.
inline Kept everyKind() {
    Kept k;
    k.columns = {col("name", ColumnKind::Text), col("amount", ColumnKind::Number),
                 col("day", ColumnKind::Date), col("at", ColumnKind::Time),
                 col("odd", ColumnKind::None)};
    k.rows = {
        {txt("Ann Lee"), num(2.5), num(1), num(0.5), kNull},
        {txt(""), num(-0.0), num(45000), num(0.75), kNull},
        {txt("M\xC3\xBCnchen"), num(kNaN), num(1.5), num(1.5), kNull},  // neither a day nor a time
        {kNull, num(kInf), num(-kInf), kNull, kNull},
        {txt("line one\nline two"), num(-kInf), kNull, num(0), kNull},
        {txt("tiny"), num(5e-324), num(-1e9), num(0.99999999), kNull},
        {txt("big"), num(1.7976931348623157e308), num(2958464), num(1e-7), kNull},
    };
    return k;
}

// Names and values that would end a literal, an identifier or a statement
// if they were not quoted right.
inline Kept hostile() {
    Kept k;
    k.columns = {col("we\"ird", ColumnKind::Text),    col("semi;colon", ColumnKind::Text),
                 col("dash--dash", ColumnKind::Text), col("it's", ColumnKind::Number),
                 col("", ColumnKind::Text),           col("Name", ColumnKind::Text),
                 col("name", ColumnKind::Text),       col("semi;colon", ColumnKind::Text)};
    k.rows = {
        {txt("'); DROP TABLE canary; --"), txt("a;b;c"), txt("-- not a comment"), num(1),
         txt("\"quoted\""), txt("'"), txt("''"), txt("/* no */ end")},
        {txt("back\\slash\\'"), txt(";"), txt("--"), num(2), txt("x'); SELECT 1; --"),
         txt("line\n.quit\n"), txt("\\q"), txt("$$dollar$$")},
    };
    return k;
}

// SQL text from a sink into a string.
inline std::string sqlText(const Kept& k, smdcat::SqlOptions options, bool raw = false,
                           const std::string& source = "t.smd", bool complete = true) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    {
        smdcat::OutputBuffer out(f);
        auto sink = smdcat::makeSqlSink(out, options, raw);
        feed(*sink, k, source);
        sink->finish(complete);
    }
    std::fclose(f);
    std::string s(data, size);
    std::free(data);
    return s;
}

// The statements in SQL text, as SQLite splits them.
inline std::vector<std::string> statements(sqlite3* db, const std::string& sql) {
    std::vector<std::string> out;
    const char* p = sql.c_str();
    while (*p != '\0') {
        sqlite3_stmt* s = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, p, -1, &s, &tail) != SQLITE_OK) {
            throw std::runtime_error(std::string(sqlite3_errmsg(db)) +
                                     " at: " + std::string(p).substr(0, 80));
        }
        if (s != nullptr) {
            out.emplace_back(p, static_cast<size_t>(tail - p));
            // Run it, so that the next statement is prepared against its effect.
            while (sqlite3_step(s) == SQLITE_ROW) {
            }
            sqlite3_finalize(s);
        }
        p = tail;
    }
    return out;
}

inline std::string firstWord(const std::string& statement) {
    const size_t start = statement.find_first_not_of(" \n");
    return statement.substr(start, statement.find_first_of(" ;(", start) - start);
}

// ---------------------------------------------------------------------------
// smdcat --sqlite and --format sql, end to end

// The shared mixed table and two records of values at the edges: NaN, -inf,
// a day with a fraction, a day and a time out of range, a code page letter.
// What smdcat says of the mixed table's date and time columns, which keep
// their numbers in SQL because some values are out of range.
inline std::string mixedTableNotes(const std::string& path) {
    return "smdcat: " + path +
           ": note: date column \"when\": 2 values are not dates of years 1 to 9999; the "
           "column keeps its numbers, as REAL\n"
           "smdcat: " +
           path +
           ": note: time column \"at\": 1 value is not a whole second of the day; the column keeps "
           "its "
           "numbers, as REAL\n";
}

inline SmdWriter mixedTable() {
    SmdWriter w = smdtest::mixedTable();
    w.record({W::null(), W::number(kNaN), W::date(45000.5), W::time(0.75), W::text("two\nlines"),
              W::null(), W::number(-kInf)});
    w.record({W::text("M\x81nchen"), W::number(1e300), W::date(2958465), W::time(1), W::text(""),
              W::null(), W::null()});
    return w;
}

inline SmdWriter numbered(int from, int to) {
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 8);
    for (int i = from; i <= to; ++i) w.record({W::number(i), W::text("r" + std::to_string(i))});
    return w;
}

inline std::vector<uint8_t> truncatedAfter(const SmdWriter& w, size_t records) {
    std::vector<uint8_t> bytes = w.build();
    bytes.resize(w.recordPositions()[records] - 4);
    return bytes;
}

inline std::string controlBytes() {
    std::string s;
    for (int b = 1; b < 0x20; ++b) s += static_cast<char>(b);
    s += '\x7F';
    return s;
}

// A table to move into a database without loss: null beside empty text beside texts that other
// conventions take for null; CR LF and every control byte; quotes; dates out of range; whole and
// fractional numbers, NaN, infinities, -0; names that need quoting, and one
// longer than PostgreSQL's 63 bytes: 22 box-drawing characters.
inline SmdWriter migrationTable() {
    SmdWriter w;
    w.column("text \"t\"", format::kTypeText, 40)
        .column("id", format::kTypeNumber, 8)
        .column("x", format::kTypeNumber, 8)
        .column("day", format::kTypeDate, 10)
        .column("bad day", format::kTypeDate, 10)
        .column("at", format::kTypeTime, 8)
        .column("it's", format::kTypeTime, 8)
        .column("ID", format::kTypeText, 8)
        .column(std::string(22, '\xC4'), format::kTypeText, 4);  // 66 bytes of UTF-8
    w.record({W::null(), W::number(1), W::number(kNaN), W::date(1), W::date(0.5), W::time(0),
              W::time(0.1234567), W::text("a"), W::text("x")});
    w.record({W::text(""), W::number(-9007199254740992.0), W::number(kInf), W::date(2958464),
              W::date(2958465), W::time(0.5), W::time(0.5), W::null(), W::text("x")});
    w.record({W::text("NULL"), W::number(9007199254740992.0), W::number(-kInf), W::null(),
              W::date(-1e9), W::time(86399 / 86400.0), W::time(1.5), W::text(""), W::text("x")});
    w.record({W::text("\\N"), W::number(0), W::number(-0.0), W::date(45000), W::null(), W::null(),
              W::time(-0.25), W::text("b"), W::text("x")});
    w.record({W::text("\"\""), W::number(-3), W::number(0.1), W::date(45001), W::date(7),
              W::time(0.75), W::null(), W::text("'"), W::text("x")});
    w.record({W::text("a\r\nb\rc\n"), W::null(), W::number(1e300), W::date(2), W::date(8),
              W::time(0.25), W::time(0.25), W::text("c"), W::text("x")});
    w.record({W::text(controlBytes()), W::number(7), W::number(5e-324), W::date(3), W::date(9),
              W::time(0.125), W::time(0.125), W::text("d"), W::text("x")});
    w.record({W::text("it's \"quoted\"; -- x"), W::number(8), W::number(2), W::date(4), W::date(10),
              W::time(0.375), W::time(0.375), W::text("e"), W::text("x")});
    return w;
}

inline std::string examples(const std::string& name) {
    return env("SMD_SOURCE_DIR") + "/examples/" + name;
}

class SmdcatSqlite : public ::testing::Test {
  protected:
    void SetUp() override {
        if (env("SMDCAT_PATH").empty())
            GTEST_SKIP() << "SMDCAT_PATH is not set (run through ctest)";
    }
    void expectImported(const std::string& db, const std::string& table, const std::string& file,
                        bool raw = false) {
        const Kept k = deliver(file);
        Db check(db);
        EXPECT_EQ(check.columns(table), expectedColumns(k, raw)) << file;
        EXPECT_EQ(check.rows(table), expectedRows(k, raw)) << file;
    }
    TempDir dir;
};

}  // namespace sqltest
