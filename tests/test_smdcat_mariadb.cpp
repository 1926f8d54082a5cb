// SPDX-License-Identifier: MIT
// smdcat --format sql --dialect mysql loaded by the mariadb client into the
// private MariaDB server that scripts/mariadb_test_server starts, read back
// value by value (texts as their bytes, doubles parsed back, whole numbers,
// dates and times as the server prints them): hostile names and values,
// what the server cannot hold refused, a damaged file leaving no table,
// several files into one table. Where the server is not installed the tests
// say they are skipped; with CI=true they fail.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "mariadb_test_support.h"
#include "mysql_dialect.h"
#include "sql_test_support.h"

namespace {

using namespace sqltest;
namespace mysql = smdquery::mysql;

std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        out.push_back(line.substr(start, tab - start));
    }
    out.push_back(line.substr(start));
    return out;
}

class MariaMigration : public MariaSuite {
  protected:
    Outcome load(const std::string& sql) const {
        return server().client({},
                               dir.put("load.sql", std::vector<uint8_t>(sql.begin(), sql.end())));
    }
    std::vector<std::string> tables() const {
        std::vector<std::string> out;
        for (const std::string& h :
             server().query("SELECT HEX(TABLE_NAME) FROM information_schema.TABLES WHERE "
                            "TABLE_SCHEMA = 'test' ORDER BY TABLE_NAME")) {
            out.push_back(unhex(h));
        }
        return out;
    }
    // "name TYPE" of each column, the type as the server spells it.
    std::vector<std::string> columns(const std::string& table) const {
        std::vector<std::string> out;
        for (const std::string& line : server().query(
                 "SELECT HEX(COLUMN_NAME), UPPER(DATA_TYPE) FROM information_schema.COLUMNS "
                 "WHERE TABLE_SCHEMA = 'test' AND TABLE_NAME = X'" +
                 hex(table) + "' ORDER BY ORDINAL_POSITION")) {
            const std::vector<std::string> f = fields(line);
            out.push_back(unhex(f[0]) + " " + f[1]);
        }
        return out;
    }
    // The rows in the order they went in, each value as sql_test_support's
    // expectedRows describes it.
    Rows rows(const std::string& table) const {
        std::vector<std::string> types;
        std::string select;
        for (const std::string& c : columns(table)) {
            const size_t space = c.rfind(' ');
            const std::string name = mysql::quoteIdentifier(c.substr(0, space));
            const std::string type = c.substr(space + 1);
            types.push_back(type);
            const bool bytes = type == "LONGTEXT" || type == "LONGBLOB";
            select += std::string(select.empty() ? "" : ", ") + "IF(" + name +
                      " IS NULL, 'null', " + (bytes ? "HEX(" + name + ")" : name) + ")";
        }
        Rows out;
        for (const std::string& line :
             server().query("SELECT " + select + " FROM " + mysql::quoteIdentifier(table))) {
            const std::vector<std::string> f = fields(line);
            auto& row = out.emplace_back();
            for (size_t i = 0; i < f.size(); ++i) row.push_back(described(f[i], types[i]));
        }
        return out;
    }
    // What the table must hold of a kept one: the names the server takes,
    // the values as SQLite would hold them (no NaN, no -0 in either).
    static std::vector<std::string> expectedColumns(const Kept& k, bool raw = false) {
        std::vector<std::string> names;
        for (const Column& c : k.columns) names.push_back(c.name);
        names = mysql::columnNames(names);
        const std::vector<smdquery::SqlType> types = typesOf(k, raw);
        std::vector<std::string> out;
        for (size_t i = 0; i < names.size(); ++i) {
            out.push_back(
                names[i] + " " +
                std::string(smdquery::declaredType(smdquery::SqlDialect::Mysql, types[i])));
        }
        return out;
    }
    TempDir dir;

  private:
    static std::string described(const std::string& v, const std::string& type) {
        if (v == "null") return v;
        if (type == "LONGTEXT") return "text:" + unhex(v);
        if (type == "LONGBLOB") return "blob:" + lower(v);
        if (type == "BIGINT") return "int:" + v;
        if (type == "DOUBLE") {
            char text[smdcat::values::kMaxValueChars];
            return "real:" + std::string(text, smdcat::values::formatNumber(
                                                   std::strtod(v.c_str(), nullptr), text));
        }
        return "text:" + v;  // DATE, TIME
    }
};

// Names that need quoting, cutting or mending, and values at every edge
// that MariaDB can hold.
SmdWriter mariaTable() {
    std::string boxes;  // 22 characters of 3 bytes: within 64 characters
    for (int i = 0; i < 22; ++i) boxes += '\xC4';
    SmdWriter w;
    w.column("text `t`", format::kTypeText, 40)
        .column("id", format::kTypeNumber, 8)
        .column("x", format::kTypeNumber, 8)
        .column("day", format::kTypeDate, 10)
        .column("bad day", format::kTypeDate, 10)
        .column("at", format::kTypeTime, 8)
        .column("it's \\ ", format::kTypeTime, 8)
        .column("ID", format::kTypeText, 8)
        .column(boxes, format::kTypeText, 4);
    const auto rest = [](const char* id) { return std::vector<W>{W::text(id), W::text("x")}; };
    const std::vector<std::vector<W>> rows = {
        {W::null(), W::number(1), W::number(0.1), W::date(1), W::date(0.5), W::time(0),
         W::time(0.1234567)},
        {W::text(""), W::number(-9007199254740992.0), W::number(1.7976931348623157e308),
         W::date(2958464), W::date(2958465), W::time(0.5), W::time(0.5)},
        {W::text("NULL"), W::number(9007199254740992.0), W::number(-0.0), W::null(), W::date(-1e9),
         W::time(86399 / 86400.0), W::time(1.5)},
        {W::text("\\N"), W::number(0), W::number(5e-324), W::date(45000), W::null(), W::null(),
         W::time(-0.25)},
        {W::text("back\\slash\\' \\0"), W::number(-3), W::number(0.30000000000000004),
         W::date(45001), W::date(7), W::time(0.75), W::null()},
        {W::text("a\r\nb\rc\n"), W::null(), W::number(1e300), W::date(2), W::date(8), W::time(0.25),
         W::time(0.25)},
        {W::text(controlBytes()), W::number(7), W::number(-2.5e-7), W::date(3), W::date(9),
         W::time(0.125), W::time(0.125)},
        {W::text("it's \"quoted\"; -- x `y`"), W::number(8), W::number(2), W::date(4), W::date(10),
         W::time(0.375), W::time(0.375)},
    };
    const char* ids[] = {"a", "", "'", "b", "\\", "c", "d", "e"};
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<W> r = rows[i];
        for (const W& c : rest(ids[i])) r.push_back(c);
        w.record(r);
    }
    return w;
}

TEST_F(MariaMigration, TheHostileTableComesBackValueForValue) {
    const std::string file = dir.put("hostile.smd", mariaTable());
    const Kept k = deliver(file);
    // The table holds cp437 text (box drawing) that the default auto of SQL
    // text would guess otherwise.
    const Outcome text =
        runSmdcat({"--format", "sql", "--dialect", "mysql", "--encoding", "cp437", file});
    ASSERT_EQ(text.status, 0) << text.err;
    const Outcome loaded = load(text.out);
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(tables(), std::vector<std::string>{"hostile"});
    EXPECT_EQ(columns("hostile"), expectedColumns(k));
    EXPECT_EQ(rows("hostile"), expectedRows(k));

    // The names and types spelled out where they matter: a backtick kept,
    // a trailing space dropped.
    std::string boxes;
    for (int i = 0; i < 22; ++i) boxes += "\xE2\x94\x80";
    EXPECT_EQ(columns("hostile"),
              (std::vector<std::string>{"text `t` LONGTEXT", "id BIGINT", "x DOUBLE", "day DATE",
                                        "bad day DOUBLE", "at TIME", "it's \\ DOUBLE",
                                        "ID_2 LONGTEXT", boxes + " LONGTEXT"}));
    const Rows rows = this->rows("hostile");
    EXPECT_EQ(rows[0][0], "null");
    EXPECT_EQ(rows[1][0], "text:");
    EXPECT_EQ(rows[2][0], "text:NULL");
    EXPECT_EQ(hex(rows[4][0]), hex("text:back\\slash\\' \\0"));
    EXPECT_EQ(hex(rows[5][0]), hex("text:a\r\nb\rc\n"));
    EXPECT_EQ(hex(rows[6][0]), hex("text:" + controlBytes()));
    EXPECT_EQ(rows[1][1], "int:-9007199254740992");
    EXPECT_EQ(rows[0][3], "text:1900-01-01");
    EXPECT_EQ(rows[1][3], "text:9999-12-31");
    EXPECT_EQ(rows[2][5], "text:23:59:59");
    EXPECT_EQ(rows[3][2], "real:5e-324");
    EXPECT_EQ(rows[2][2], "real:0");  // MariaDB's DOUBLE keeps no negative zero
}

// Longer names than a file can hold, and texts that no file gives.
TEST_F(MariaMigration, LongNamesAreCutAndTextsThatTheClientWouldMendGoInAsTheirBytes) {
    Kept k;
    k.columns = {col("t", ColumnKind::Text), col("raw", ColumnKind::Number),
                 col(std::string(70, 'a'), ColumnKind::Text),
                 col(std::string(64, 'a') + "b", ColumnKind::Text)};
    k.rows = {{txt(std::string("nul\0inside", 10)), num(1.5), txt("1"), kNull},
              {txt("\x1A ctrl-z \x7F"), num(-1), kNull, txt("2")},
              {txt("\xF0\x9F\x98\x80 four bytes"), num(2), txt(""), txt("")}};
    smdcat::SqlOptions options;
    options.dialect = smdcat::SqlDialect::Mysql;
    options.table = "t \xF0\x9F\x98\x80 ";
    const Outcome loaded = load(sqlText(k, options));
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(tables(), std::vector<std::string>{"t \xEF\xBF\xBD"});
    EXPECT_EQ(rows("t \xEF\xBF\xBD"), expectedRows(k));
    // 70 characters cut to 64, and the clash that the cut makes numbered
    // within 64.
    EXPECT_EQ(
        columns("t \xEF\xBF\xBD"),
        (std::vector<std::string>{"t LONGTEXT", "raw DOUBLE", std::string(64, 'a') + " LONGTEXT",
                                  std::string(62, 'a') + "_2 LONGTEXT"}));

    // --raw: the 8 bytes as LONGBLOB.
    options.table = "raw";
    ASSERT_EQ(load(sqlText(k, options, true)).status, 0);
    EXPECT_EQ(columns("raw"), expectedColumns(k, true));
    EXPECT_EQ(rows("raw"), expectedRows(k, true));
}

TEST_F(MariaMigration, WhatTheServerCannotHoldIsRefusedAndADamagedFileLeavesNoTable) {
    SmdWriter nan;
    nan.column("n", format::kTypeNumber, 8);
    nan.record({W::number(1)}).record({W::number(kNaN)});
    SmdWriter inf;
    inf.column("n", format::kTypeNumber, 8);
    inf.record({W::number(-kInf)});
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string message;  // after "smdcat: FILE: "
    };
    const Case cases[] = {
        {"nan", nan.build(),
         "row 2, column \"n\": nan, which MySQL and MariaDB cannot store; the table is rolled "
         "back\n"},
        {"inf", inf.build(),
         "row 1, column \"n\": -inf, which MySQL and MariaDB cannot store; the table is rolled "
         "back\n"},
        {"cut", truncatedAfter(numbered(1, 7), 4), ""},
    };
    for (const Case& c : cases) {
        const std::string file = dir.put(c.name + ".smd", c.bytes);
        const Outcome text = runSmdcat({"--format", "sql", "--dialect", "mysql", file});
        EXPECT_EQ(text.status, 1) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(text.err, "smdcat: " + file + ": " + c.message);
        }
        EXPECT_NE(text.out.find("ROLLBACK;\nDROP TABLE `" + c.name + "`;\n"), std::string::npos)
            << text.out;
        EXPECT_EQ(load(text.out).status, 0) << c.name;
        EXPECT_EQ(tables(), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(MariaMigration, SeveralFilesGoIntoOneTableAndDdlIsTheCreateAlone) {
    const std::string a = dir.put("a.smd", numbered(1, 2));
    const std::string b = dir.put("b.smd", numbered(3, 3));
    const std::string cut = dir.put("cut.smd", truncatedAfter(numbered(5, 9), 2));
    const Outcome text = runSmdcat({"--format", "sql", "--dialect", "mysql", "--table", "all",
                                    "--source-column", "from", a, cut, b});
    EXPECT_EQ(text.status, 1);
    ASSERT_EQ(load(text.out).status, 0);
    EXPECT_EQ(columns("all"),
              (std::vector<std::string>{"n BIGINT", "s LONGTEXT", "from LONGTEXT"}));
    EXPECT_EQ(rows("all"), (Rows{{"int:1", "text:r1", "text:" + a},
                                 {"int:2", "text:r2", "text:" + a},
                                 {"int:3", "text:r3", "text:" + b}}));
    // A damaged first file, dropped after its ROLLBACK, leaves the table to the next one.
    const Outcome later =
        runSmdcat({"--format", "sql", "--dialect", "mysql", "--table", "later", cut, a});
    EXPECT_EQ(later.status, 1);
    ASSERT_EQ(load(later.out).status, 0);
    EXPECT_EQ(rows("later"), (Rows{{"int:1", "text:r1"}, {"int:2", "text:r2"}}));

    // The table's types are those of all its files: a fraction in the second makes n DOUBLE.
    SmdWriter half;
    half.column("S", format::kTypeText, 8).column("n", format::kTypeNumber, 8);
    half.record({W::text("h"), W::number(0.5)});
    const Outcome mixed = runSmdcat({"--format", "sql", "--dialect", "mysql", "--table", "mixed", a,
                                     dir.put("half.smd", half)});
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    ASSERT_EQ(load(mixed.out).status, 0);
    EXPECT_EQ(columns("mixed"), (std::vector<std::string>{"n DOUBLE", "s LONGTEXT"}));
    EXPECT_EQ(rows("mixed"),
              (Rows{{"real:1", "text:r1"}, {"real:2", "text:r2"}, {"real:0.5", "text:h"}}));

    // --replace drops the table first.
    ASSERT_EQ(
        load(runSmdcat({"--format", "sql", "--dialect", "mysql", "--replace", "--table", "all", b})
                 .out)
            .status,
        0);
    EXPECT_EQ(rows("all"), (Rows{{"int:3", "text:r3"}}));

    const Outcome ddl = runSmdcat({"--ddl", "--dialect", "mysql", a});
    EXPECT_EQ(ddl.status, 0);
    EXPECT_EQ(ddl.out,
              "CREATE TABLE `a` (\n  `n` BIGINT,\n  `s` LONGTEXT\n) ENGINE=InnoDB CHARACTER SET "
              "utf8mb4 COLLATE utf8mb4_bin;\n");
}

}  // namespace
