// SPDX-License-Identifier: MIT
// smdcat --format sql --dialect postgresql, loaded into a real PostgreSQL
// server that scripts/pg_test_server starts on loopback for each test, and
// read back: every declared type, and every value bit for bit (text as its
// UTF-8 bytes, numbers as the 8 bytes the server stores). Where the server
// is not installed the tests say they are skipped; with CI=true they fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pg_test_support.h"
#include "reader/smd_format.h"
#include "smdcat/formats/format_sql.h"
#include "smdcat/formats/values.h"
#include "sql_test_support.h"
#include "support/smd_writer.h"
#include "support/tables.h"

namespace {

using namespace sqltest;
namespace format = smd::format;
using smdcat::CellType;
using smdcat::ColumnKind;
using smdcat::SqlDialect;
using smdtest::SmdWriter;
using W = smdtest::Cell;

// Quotes a string with smdcat's own quoting, so that expectTable can look up a table such as o"dd;
// -- in the server's catalog.
std::string literal(const std::string& s) {
    std::string out;
    smdcat::appendTextLiteral(out, s);
    return out;
}

// Brings smdcat's type names to the spelling of information_schema, which is in small letters. The
// cast to unsigned char matters because std::tolower is undefined for negative values other than
// EOF.
std::string lower(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
    return r;
}

// Holds the round trip the tests share: sql() runs smdcat, load() hands its output to psql, and
// expectTable() reads the server's tables back and compares them with what deliver() got from the
// same file. The ASSERTs in these helpers leave the helper, not the test that called it.
class SqlPostgres : public ServerSuite<false> {
  protected:
    // Writes SQL text to a file and loads it with psql.
    void load(const std::string& sql) {
        // Counting up first gives load1.sql, load2.sql and so on, so a test that loads twice keeps
        // both files to look at while it runs.
        const std::string file = dir / ("load" + std::to_string(++loads_) + ".sql");
        writeFile(file, sql);
        const Outcome r = server().psql({"-f", file});
        ASSERT_EQ(r.status, 0) << r.err;
        // psql writes failed statements and notices to standard error, so even a load that ends
        // with status 0 has to be silent.
        EXPECT_EQ(r.err, "");
    }

    // The tables hold cp437 text (box drawing) that the default auto of SQL
    // text would guess otherwise.
    Outcome sql(std::vector<std::string> args) const {
        // The fixed options go in front of the caller's, so a test passes just its files and what
        // is special to it. The vector is a copy, and the caller's stays as it was.
        args.insert(args.begin(),
                    {"--format", "sql", "--dialect", "postgresql", "--encoding", "cp437"});
        return runSmdcat(args);
    }

    // The table in the server holds exactly what the filter delivered.
    void expectTable(const std::string& table, const Kept& k, bool raw) const {
        // The expected names and types come from the functions smdcat itself offers. What is
        // checked here is that the server took them unchanged; tests that must pin a name or type
        // spell it out themselves.
        const std::vector<std::string> names =
            smdcat::sqlColumnNames(k.columns, smdcat::kPostgresqlNameBytes, kPostgresNames);
        const std::vector<smdquery::SqlType> types = typesOf(k, raw);
        std::vector<std::string> declared;
        std::string select;
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string_view type = smdcat::sqlTypeName(SqlDialect::Postgresql, types[i]);
            // information_schema spells TIME out in full; for the other types the declared name in
            // small letters is what it reports, as with DOUBLE PRECISION.
            declared.push_back(names[i] + " " +
                               (type == "TIME" ? "time without time zone" : lower(type)));
            // Builds one expression per column that yields hex digits, or the bare word null. That
            // word has letters that are not hex digits, so a null cannot be mistaken for a text:
            // the text "null" comes back as 6e756c6c and an empty text as nothing at all. BYTEA
            // needs no conversion before encode, the others do.
            const std::string c = smdcat::quoteIdentifier(names[i]);
            // Doubles as their 8 bytes; text, BIGINT, DATE and TIME as their text.
            const std::string bytes = type == "BYTEA" ? c
                                      : type == "DOUBLE PRECISION"
                                          ? "float8send(" + c + ")"
                                          : "convert_to(" + c + "::text, 'UTF8')";
            select +=
                (i > 0 ? ", " : "") + std::string("coalesce(encode(") + bytes + ", 'hex'), 'null')";
        }
        EXPECT_EQ(
            server().query("SELECT column_name || ' ' || data_type FROM information_schema.columns "
                           "WHERE table_schema = 'public' AND table_name = " +
                           literal(table) + " ORDER BY ordinal_position"),
            declared)
            << table;

        std::vector<std::string> expected;
        for (const auto& row : k.rows) {
            std::string line;
            // Builds the same line on this side, fields joined by commas, which hex digits never
            // contain. The branches must agree with the expressions in select, and their order
            // counts: nulls come first whatever the column's type, and texts come before raw
            // because they stay texts in a raw table.
            for (size_t i = 0; i < row.size(); ++i) {
                const smdcat::Cell c = row[i].view();
                char text[smdcat::values::kMaxValueChars];
                // Declared out here because the condition that calls isoText sets it and the
                // branch below it uses it as the length.
                size_t iso = 0;
                if (i > 0) line += ',';
                if (c.type == CellType::Null) {
                    line += "null";
                } else if (c.type == CellType::Text) {
                    line += hex(c.text);
                } else if (raw) {
                    line += hex(c.raw.data(), c.raw.size());
                } else if (types[i] == smdquery::SqlType::Integer) {
                    // A BIGINT is compared as the text the server prints, so 1e15 has to come back
                    // as 1000000000000000, without exponent or decimal point.
                    line += hex(std::to_string(static_cast<int64_t>(c.number())));
                } else if ((iso = smdcat::isoText(c, types[i], k.origin, text)) > 0) {
                    line += hex(std::string_view(text, iso));
                } else {
                    line += float8Hex(c.number());
                }
            }
            expected.push_back(line);
        }
        // The tables have no column that records the order of the rows. ctid is the place of the
        // row in the table, which for a table freshly filled and never updated follows the order
        // of loading.
        EXPECT_EQ(server().query("SELECT " + select + " FROM " + smdcat::quoteIdentifier(table) +
                                 " ORDER BY ctid"),
                  expected)
            << table;
    }

    TempDir dir;
    int loads_ = 0;
};

TEST_F(SqlPostgres, ExampleFilesLoadAndReadBackEqual) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(env("SMD_SOURCE_DIR") + "/examples")) {
        if (e.path().extension() == ".smd") files.push_back(e.path().string());
    }
    // The directory is listed in no particular order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 2u);

    // One run over all the files, so their tables follow one another in a single script and load
    // in a single psql session.
    const Outcome all = sql(files);
    ASSERT_EQ(all.status, 0) << all.err;
    load(all.out);
    for (const std::string& f : files) {
        const Kept k = deliver(f);
        // Two empty tables would compare equal and prove nothing.
        ASSERT_FALSE(k.rows.empty()) << f;
        expectTable(smdcat::sqlTableName(f, kPostgresNames), k, false);

        // The raw table needs a name of its own, since the table of the same file from the first
        // load is still there and CREATE TABLE would fail.
        const std::string rawTable = smdcat::sqlTableName(f, kPostgresNames) + "_raw";
        const Outcome raw = sql({"--raw", "--table", rawTable, f});
        ASSERT_EQ(raw.status, 0) << raw.err;
        load(raw.out);
        // The same delivery serves both comparisons, because its cells carry their raw bytes
        // beside their values.
        expectTable(rawTable, k, true);
    }
}

TEST_F(SqlPostgres, QuotesSemicolonsBackslashesAndSpecialNumbersSurvive) {
    const std::string box(22, '\xC4');  // 22 box-drawing characters: 66 bytes of UTF-8
    SmdWriter w;
    w.column("we\"ird", format::kTypeText, 40)
        .column("semi;colon --x", format::kTypeText, 40)
        .column("it's", format::kTypeNumber, 8)
        .column("IT'S", format::kTypeText, 40)
        .column(box, format::kTypeDate, 10)
        .column(box.substr(0, 21) + "x", format::kTypeTime, 8);
    // Values that a detour through decimal text easily spoils: those without a plain numeric
    // literal, the sign of zero, the smallest and largest doubles, and fractions that binary
    // cannot hold exactly.
    const double numbers[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              -0.0,
                              5e-324,
                              std::numeric_limits<double>::max(),
                              1e21,
                              0.1,
                              -1e-7};
    // Texts that would end a literal, start a comment, or be taken by psql as a command if they
    // reached it unquoted. There must be as many as there are numbers, as the loop below uses one
    // index for both.
    const std::string texts[] = {
        "'); DROP TABLE canary; --", "back\\slash\\'", ";\n--\n", "\\q", "$$dollar$$",
        "\n\\! echo owned\n",        "E'\\x41'",       "''",      ""};
    // Odd rows get a date with half a day in it, 999.5 for i = 1, which no plain date can express;
    // even rows get whole days.
    for (size_t i = 0; i < std::size(numbers); ++i) {
        w.record({W::text(texts[i]), W::text("v;" + std::to_string(i) + "--"),
                  W::number(numbers[i]), W::text("\"" + texts[i]),
                  W::date(static_cast<double>(i) * 1000 - 0.5 * (i % 2)),
                  W::time(static_cast<double>(i) / 10)});
    }
    w.record({W::null(), W::null(), W::null(), W::null(), W::null(), W::null()});
    // The table takes its name from the file, so quote, semicolon and comment sign end up in an
    // identifier as well.
    const std::string file = dir.put("o\"dd; --.smd", w);

    // A table that must outlive the loads: if the DROP TABLE in the first text were ever run,
    // canary would be missing from the list of tables below.
    ASSERT_EQ(server().psql({"-c", "CREATE TABLE canary (x int)"}).status, 0);
    const Outcome once = sql({file});
    ASSERT_EQ(once.status, 0) << once.err;
    load(once.out);
    // Loaded again over itself: --replace drops it first.
    const Outcome again = sql({"--replace", file});
    ASSERT_EQ(again.status, 0) << again.err;
    load(again.out);

    EXPECT_EQ(
        server().query("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1"),
        (std::vector<std::string>{"canary", "o\"dd; --"}));
    const Kept k = deliver(file);
    ASSERT_EQ(k.rows.size(), std::size(numbers) + 1);
    expectTable("o\"dd; --", k, false);
    // The two long names were cut to 63 bytes and kept apart.
    const std::vector<std::string> names =
        smdcat::sqlColumnNames(k.columns, smdcat::kPostgresqlNameBytes, kPostgresNames);
    // The name is 66 bytes and 63 are allowed, which is exactly 21 characters of 3 bytes.
    EXPECT_EQ(names[4], std::string(smdcat::utf8Prefix(k.columns[4].name, 63)));
    // The other name, 21 such characters and an x, is 64 bytes and is cut to the same 21. The
    // suffix needs 2 bytes, which leaves 61, and the last character boundary before that is at 60:
    // 20 characters and _2.
    EXPECT_EQ(names[5], std::string(smdcat::utf8Prefix(k.columns[4].name, 60)) + "_2");
}

TEST_F(SqlPostgres, TheMigrationTableComesBackWithItsTypesThroughCopyAndInserts) {
    const std::string file = dir.put("hostile.smd", migrationTable());
    const Kept k = deliver(file);
    // The two passes use different table names, so both tables can stand in the database together.
    for (const bool inserts : {false, true}) {
        const std::string table = inserts ? "by_insert" : "by_copy";
        std::vector<std::string> args{"--table", table, file};
        if (inserts) args.push_back("--inserts");
        const Outcome r = sql(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // COPY has to appear without --inserts and must not appear with it.
        EXPECT_EQ(r.out.find("COPY ") != std::string::npos, !inserts);
        load(r.out);
        expectTable(table, k, false);
    }
    // Written out by hand, unlike the types in expectTable, so a change in how types are chosen
    // shows up here.
    EXPECT_EQ(
        server().query("SELECT data_type FROM information_schema.columns WHERE table_name "
                       "= 'by_copy' ORDER BY ordinal_position"),
        (std::vector<std::string>{"text", "bigint", "double precision", "date", "double precision",
                                  "time without time zone", "double precision", "text", "text"}));
}

TEST_F(SqlPostgres, ADamagedFileLeavesNoTable) {
    const std::string cut = dir.put("cut.smd", truncatedAfter(numbered(1, 7), 4));
    const std::string good = dir.put("good.smd", numbered(1, 2));
    for (const bool inserts : {false, true}) {
        std::vector<std::string> args{cut, good};
        if (inserts) args.push_back("--inserts");
        const Outcome r = sql(args);
        EXPECT_EQ(r.status, 1);
        // Each file has a transaction of its own: the damaged one is undone, and the next begins
        // afterwards. For the COPY form this also needs the data to be closed first, or psql would
        // send ROLLBACK as one more row.
        EXPECT_NE(r.out.find("ROLLBACK;\n\nBEGIN;"), std::string::npos);
        load(r.out);
        EXPECT_EQ(server().query("SELECT tablename FROM pg_tables WHERE schemaname = 'public' "
                                 "ORDER BY 1"),
                  std::vector<std::string>{"good"});
        // The second pass creates good again, and without --replace it would fail on a table that
        // exists.
        ASSERT_EQ(server().psql({"-c", "DROP TABLE good"}).status, 0);
    }
}

TEST_F(SqlPostgres, EmptyTablesAndTablesWithoutColumnsLoad) {
    SmdWriter empty;
    empty.column("a", format::kTypeText, 4).column("b", format::kTypeNumber, 8);
    SmdWriter none;
    // Two records without a single field: PostgreSQL allows a table with no columns, and its rows
    // still count.
    none.record({}).record({});
    const std::string e = dir.put("empty.smd", empty), n = dir.put("none.smd", none);
    const Outcome r = sql({e, n});
    ASSERT_EQ(r.status, 0) << r.err;
    load(r.out);
    EXPECT_EQ(server().query("SELECT count(*) FROM \"empty\""), std::vector<std::string>{"0"});
    EXPECT_EQ(server().query("SELECT count(*) FROM \"none\""), std::vector<std::string>{"2"});
}

// smdcat's CSV and TSV loaded by psql's \copy into TEXT columns made by
// hand: every null, empty text and text that looks like a null or like the
// end of the data reads back as it was.
TEST_F(SqlPostgres, CsvAndTextCopyReadNullsAndTextsBackApart) {
    const std::string file = dir.put("lookalikes.smd", smdtest::nullLookalikeTable());
    const Kept k = deliver(file);
    std::vector<std::string> expected;
    for (const auto& row : k.rows) {
        const smdcat::Cell t = row[0].view(), n = row[1].view();
        char number[smdcat::values::kMaxValueChars];
        // A null is the bare word and everything else is hex, as in the query below, so a text
        // that spells null stays distinct from a real one.
        expected.push_back((t.type == CellType::Null ? "null" : hex(t.text)) + "," +
                           (n.type == CellType::Null
                                ? "null"
                                : hex(std::string_view(
                                      number, smdcat::values::formatNumber(n.number(), number)))));
    }
    struct Load {
        std::string table;
        std::vector<std::string> args;
        std::string copyOptions;
    };
    // What smdcat writes for a null has to match what \copy takes for one. In CSV the default is
    // an empty field without quotes, while a quoted one is an empty text; in the text format it is
    // \N, so the third load needs no options. Just the first load has a header line to skip.
    const Load loads[] = {
        {"from_csv", {"--format", "csv"}, "csv header"},
        {"from_csv_null", {"--format", "csv", "--no-header", "--null", "NULL"}, "csv null 'NULL'"},
        {"from_tsv", {"--format", "tsv", "--no-header", "--null", "\\N"}, ""},
        {"from_tsv_null", {"--format", "tsv", "--no-header", "--null", "NULL"}, "null 'NULL'"},
    };
    for (const Load& l : loads) {
        std::vector<std::string> args = l.args;
        args.push_back(file);
        const Outcome r = runSmdcat(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = dir / (l.table + ".txt");
        writeFile(text, r.out);
        // Both columns are TEXT, so the numbers are compared digit by digit as smdcat wrote them,
        // with no parsing by the server in between.
        ASSERT_EQ(server().psql({"-c", "CREATE TABLE " + l.table + " (t text, n text)"}).status, 0);
        // \copy is carried out by psql, which reads the file itself, so the server needs no access
        // to the test's directory.
        const Outcome copy =
            server().psql({"-c", "\\copy " + l.table + " from '" + text + "' " + l.copyOptions});
        ASSERT_EQ(copy.status, 0) << l.table << ": " << copy.err;
        EXPECT_EQ(server().query("SELECT coalesce(encode(convert_to(t, 'UTF8'), 'hex'), 'null'), "
                                 "coalesce(encode(convert_to(n, 'UTF8'), 'hex'), 'null') FROM " +
                                 l.table + " ORDER BY ctid"),
                  expected)
            << l.table;
    }
}

}  // namespace
