// SPDX-License-Identifier: MIT
// smdcat --postgres into the private loopback PostgreSQL server that
// scripts/pg_test_server starts, read back with psql: every value bit for
// bit under its type (text as its UTF-8 bytes, doubles as the 8 bytes the
// server stores, whole numbers, dates and times as the server prints them),
// one transaction per file, existing tables refused, replaced or appended
// to, several files into one table, and no password in any message; each
// with the rows sent in binary and in text COPY data. Where
// the server is not installed the tests say they are skipped; with CI=true
// they fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "column_types.h"
#include "pg_test_support.h"
#include "sql_test_support.h"

namespace {

using namespace sqltest;

// Gives a string as a quoted SQL text value. expectTable uses it where a table name is compared as
// data; where the name stands as a name it goes through quoteIdentifier instead.
std::string literal(const std::string& s) {
    std::string out;
    smdcat::appendTextLiteral(out, s);
    return out;
}

// The type the column must have, from its kind and the values in it.
std::string expectedType(const Kept& k, size_t column, bool raw) {
    // Text is settled before raw is looked at, so a text column stays text under --raw while the
    // other kinds become bytea. A column of kind None counts as text too.
    const ColumnKind kind = k.columns[column].kind;
    if (kind == ColumnKind::Text || kind == ColumnKind::None) return "text";
    if (raw) return "bytea";
    // The flags start true and a value can only clear them, so one misfit decides for the whole
    // column: 1, 2 and 0.5 together give double precision, not bigint.
    bool whole = true, dates = true, times = true, any = false;
    for (const auto& row : k.rows) {
        const C c = row[column].view();
        // Nulls are passed over, so they neither clear a flag nor set any.
        if (c.type != CellType::Raw8) continue;
        char text[smdcat::values::kMaxValueChars];
        any = true;
        whole = whole && smdquery::isWholeNumber(c.number());
        // formatDate returns the number of characters written, and 0 for a value it cannot give as
        // a date; expectedValue uses the same result as a string length.
        dates = dates && smdcat::values::formatDate(c.number(), k.origin, text) != 0;
        times = times && smdcat::values::formatTime(c.number(), text) != 0;
    }
    // A date or time column with a value that does not fit falls through to double precision, even
    // if its values are all whole, because bigint is for the Number kind alone.
    if (kind == ColumnKind::Date && dates) return "date";
    if (kind == ColumnKind::Time && times) return "time without time zone";
    // Without any, a number column holding nothing but nulls would count as whole. It is expected
    // as double precision, while an all-null date column stays date.
    if (kind == ColumnKind::Number && whole && any) return "bigint";
    return "double precision";
}

// A value as the read-back query below gives it.
std::string expectedValue(const C& c, const std::string& type, uint32_t origin) {
    char text[smdcat::values::kMaxValueChars];
    // Null and text are told by the cell, before the column type is asked. Text goes to hex, which
    // has no letter n, u or l, so the text "NULL" cannot be taken for a null.
    if (c.type == CellType::Null) return "null";
    if (c.type == CellType::Text) return hex(c.text);
    if (type == "bytea") return hex(c.raw.data(), c.raw.size());
    // The cast loses no fraction, since expectedType gives bigint only when every value in the
    // column is whole.
    if (type == "bigint") return std::to_string(static_cast<int64_t>(c.number()));
    if (type == "date")
        return std::string(text, smdcat::values::formatDate(c.number(), origin, text));
    if (type == "time without time zone") {
        return std::string(text, smdcat::values::formatTime(c.number(), text));
    }
    // Comparing the bytes tells -0.0 from 0 and leaves no rounding to a printed form; NaN can be
    // compared this way as well.
    return float8Hex(c.number());
}

// Builds the SQL expression that must print a value just as expectedValue does; the two have to
// change together. Hex also keeps line breaks and commas inside a text from being mixed up with
// those between rows and fields.
std::string readBack(const std::string& column, const std::string& type) {
    const std::string c = smdcat::quoteIdentifier(column);
    const std::string value = type == "text"    ? "encode(convert_to(" + c + ", 'UTF8'), 'hex')"
                              : type == "bytea" ? "encode(" + c + ", 'hex')"
                              : type == "double precision" ? "encode(float8send(" + c + "), 'hex')"
                                                           : c + "::text";
    // An empty text has an empty hex form, so a null must come back as a word of its own or the
    // two would look alike.
    return "coalesce(" + value + ", 'null')";
}

// Each TEST_P below runs once for every COPY format listed at INSTANTIATE_TEST_SUITE_P. GoogleTest
// makes a new fixture object for each run, so dir is new each time and file names may repeat
// between tests.
class PgLoad : public PgLoadSuite {
  protected:
    // Sorted by name, so a test can compare the whole list and notice a table that should not be
    // there.
    std::vector<std::string> tables() const {
        return server().query(
            "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1");
    }

    // The table holds exactly the rows given (each row's source file last
    // when source is set), under the types that its values call for.
    void expectTable(const std::string& table, const Kept& k, bool raw = false,
                     const std::vector<std::string>& sources = {}) const {
        // The names come from the same function and length limit as the program uses, so cut and
        // quoted names are expected in their final form. names, types and the cells of a row share
        // one index.
        const std::vector<std::string> names =
            smdcat::sqlColumnNames(k.columns, smdcat::kPostgresqlNameBytes, kPostgresNames);
        std::vector<std::string> declared, types;
        std::string select;
        for (size_t i = 0; i < names.size(); ++i) {
            types.push_back(expectedType(k, i, raw));
            declared.push_back(names[i] + " " + types.back());
            select += (i > 0 ? ", " : "") + readBack(names[i], types.back());
        }
        // sources needs one entry for each row of k, because sources[r] is read below without a
        // check of its length.
        if (!sources.empty()) {
            declared.push_back("src text");
            // The source column is selected as it is, not through readBack, so it is compared as
            // plain text and not as hex.
            select += std::string(names.empty() ? "" : ", ") + "src";
        }
        // One comparison covers the names, types and order of the columns. A table that does not
        // exist gives an empty list and fails here.
        EXPECT_EQ(
            server().query("SELECT column_name || ' ' || data_type FROM information_schema.columns "
                           "WHERE table_schema = 'public' AND table_name = " +
                           literal(table) + " ORDER BY ordinal_position"),
            declared)
            << table;
        std::vector<std::string> expected;
        for (size_t r = 0; r < k.rows.size(); ++r) {
            std::string line;
            for (size_t i = 0; i < k.rows[r].size(); ++i) {
                line += (i > 0 ? "," : "") + expectedValue(k.rows[r][i].view(), types[i], k.origin);
            }
            if (!sources.empty()) line += (line.empty() ? "" : ",") + sources[r];
            expected.push_back(line);
        }
        // With no columns there is no value to compare, so the row count stands in: none.smd has
        // two empty records and must give 2.
        if (names.empty() && sources.empty()) {
            EXPECT_EQ(server().query("SELECT count(*) FROM " + smdcat::quoteIdentifier(table)),
                      std::vector<std::string>{std::to_string(k.rows.size())});
            return;
        }
        // ctid is the physical place of a row. In a table that has only been filled, this is the
        // order in which the rows went in, so the order is checked along with the values.
        EXPECT_EQ(server().query("SELECT " + select + " FROM " + smdcat::quoteIdentifier(table) +
                                 " ORDER BY ctid"),
                  expected)
            << table;
    }

    TempDir dir;
};

// Null beside empty text and the texts that COPY, CSV and SQL give a
// meaning; every control byte; numbers whole, fractional and special; dates
// out of range; names that need quoting or cutting.
SmdWriter hostileTable() {
    // The two long names agree in their first 70 bytes, beyond the 63 that PostgreSQL keeps, so
    // cutting alone would make them the same.
    const std::string longName(70, 'n');
    SmdWriter w;
    w.column("we\"ird \\N", format::kTypeText, 40)
        .column("whole", format::kTypeNumber, 8)
        .column("fraction", format::kTypeNumber, 8)
        .column("special", format::kTypeNumber, 8)
        .column("day", format::kTypeDate, 10)
        .column("stray day", format::kTypeDate, 10)
        .column("at", format::kTypeTime, 8)
        .column(longName, format::kTypeText, 8)
        .column(longName + "x", format::kTypeText, 8);
    std::string controls;
    // Starts at 1 because PostgreSQL cannot store a zero byte in a text. With 0x7F added this
    // comes to 32 bytes, which fits the column width of 40.
    for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
    controls += '\x7F';
    // The loop below runs over texts and indexes the number arrays with the same i, so all of them
    // must keep the same length, now nine.
    const std::string texts[] = {"",       "NULL",       "\\N", "\"\"",       "a\r\nb\rc\nd",
                                 controls, "it's \"q\"", "\\.", "tab\there\\"};
    // The large values are 2 to the power 53 and its negative; up to that size a double holds
    // every whole number exactly.
    const double whole[] = {0, 1, -1, 9007199254740992.0, -9007199254740992.0, 42, 7, 8, 9};
    const double fraction[] = {0.5, 0.1, -1e-7, 1e21, 5e-324, 1.7976931348623157e308, 3, 2, 1};
    const double special[] = {kNaN, kInf, -kInf, -0.0, 0, 1, 2, 3, 4};
    // Values such as 2.5 and -1e9 cannot all be dates, so this column must come up as double
    // precision beside the proper date column "day".
    const double stray[] = {1, -1e9, 2.5, 1e12, 3, 4, 5, 6, 7};
    for (size_t i = 0; i < std::size(texts); ++i) {
        // With i from 0 to 8, "day" runs from 1 to 80001 in steps of 10000 and "at" from 0 to 8/9,
        // so both keep their date and time types.
        w.record({W::text(texts[i]), W::number(whole[i]), W::number(fraction[i]),
                  W::number(special[i]), W::date(1 + 10000.0 * static_cast<double>(i)),
                  W::date(stray[i]), W::time(static_cast<double>(i) / 9), W::text("a"),
                  W::text("b")});
    }
    // One null for each of the nine columns; it must not change any column's type.
    w.record({W::null(), W::null(), W::null(), W::null(), W::null(), W::null(), W::null(),
              W::null(), W::null()});
    return w;
}

TEST_P(PgLoad, ExamplesAndAHostileTableReadBackEqual) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(env("SMD_SOURCE_DIR") + "/examples")) {
        if (e.path().extension() == ".smd") files.push_back(e.path().string());
    }
    // A directory is listed in no fixed order; sorting makes the load order the same on every run.
    std::sort(files.begin(), files.end());
    // Stops the test if the examples are not found, since the loop below would otherwise pass with
    // hardly anything to check.
    ASSERT_GE(files.size(), 2u);
    files.push_back(dir.put("hostile.smd", hostileTable()));
    SmdWriter none;
    none.record({}).record({});
    files.push_back(dir.put("none.smd", none));

    // All files go in with one run, each into the table named after it; the loop below then checks
    // them one at a time.
    const Outcome all = load(files);
    // Every type comes up, and every control byte reaches the server.
    EXPECT_EQ(server().query("SELECT string_agg(data_type, ',' ORDER BY ordinal_position) FROM "
                             "information_schema.columns WHERE table_name = 'hostile'"),
              std::vector<std::string>{"text,bigint,double precision,double precision,date,"
                                       "double precision,time without time zone,text,text"});
    // The server builds the 32 bytes itself from the escapes, so this check does not depend on the
    // hex comparison in expectTable.
    EXPECT_EQ(
        // The column "we""ird \N" lowered, as --postgres names it by default.
        server().query("SELECT count(*) FROM hostile WHERE \"we\"\"ird \\n\" = "
                       "E'\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\t\\n\\x0b\\x0c\\r\\x0e"
                       "\\x0f\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1a\\x1b\\x1c"
                       "\\x1d\\x1e\\x1f\\x7f'"),
        std::vector<std::string>{"1"});
    EXPECT_EQ(all.status, 0) << all.err;
    for (const std::string& f : files) {
        const Kept k = deliver(f);
        expectTable(smdcat::sqlTableName(f, kPostgresNames), k);
        // The raw load needs a table name of its own, because the table from the first load still
        // exists and would make the program refuse the file.
        const std::string rawTable = smdcat::sqlTableName(f, kPostgresNames) + "_raw";
        const Outcome raw = load({"--raw", "--table", rawTable, f});
        EXPECT_EQ(raw.status, 0) << raw.err;
        expectTable(rawTable, k, true);
    }
}

TEST_P(PgLoad, ADamagedOrTruncatedFileLeavesNoTableAndTheNextGoesIn) {
    const std::string good1 = dir.put("good1.smd", numbered(1, 3));
    const SmdWriter cut = numbered(10, 1400);  // well under way when the file ends
    // The file ends after 1300 records, so rows have been read by the time the damage shows.
    const std::string truncated = dir.put("truncated.smd", truncatedAfter(cut, 1300));
    // A header that declares more records than the format can count.
    const std::string damaged = dir.put("damaged.smd", numbered(1, 2000).recordCount(65537));
    // Rows that the server refuses, once most of them are in.
    server().query("CREATE TABLE refused (n bigint CHECK (n < 15000), s text)");
    SmdWriter many;  // megabytes of rows, so that the server refuses them while they come
    many.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 250);
    // 20000 rows of 250 characters make 5,000,000 bytes of text. Rows 1 to 14999 satisfy the CHECK
    // and row 15000 is the first to break it.
    for (int i = 1; i <= 20000; ++i) many.record({W::number(i), W::text(std::string(250, 'x'))});
    const std::string refused = dir.put("refused.smd", many);
    const std::string good2 = dir.put("good2.smd", mixedTable());

    // The bad files stand between the two good ones, so good2 shows that the run goes on after
    // each failure. --append is needed because the table refused exists already.
    const Outcome r = load({"--append", good1, truncated, damaged, refused, good2});
    EXPECT_EQ(r.status, 1);
    for (const std::string& bad : {truncated, damaged}) {
        EXPECT_NE(r.err.find("smdcat: " + bad + ": not loaded, the database is left as it was\n"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_NE(r.err.find("smdcat: " + refused +
                         ": not loaded: the server refused the rows: new row for relation "
                         "\"refused\" violates check constraint"),
              std::string::npos)
        << r.err;
    // --append keeps the load ledger.
    EXPECT_EQ(tables(), (std::vector<std::string>{"good1", "good2", "refused", "smdcat_loads"}));
    // The 14999 rows that satisfied the CHECK must be gone too: a file goes in whole or not at
    // all.
    EXPECT_EQ(server().query("SELECT count(*) FROM refused"), std::vector<std::string>{"0"});
    expectTable("good1", deliver(good1));
    expectTable("good2", deliver(good2));
}

TEST_P(PgLoad, AnExistingTableIsRefusedReplacedOrAppendedTo) {
    const std::string file = dir.put("t.smd", numbered(1, 3));
    ASSERT_EQ(load({file}).status, 0);
    // The same path is written again with other rows, so the table name stays t and the contents
    // show which load took effect.
    dir.put("t.smd", numbered(7, 8));

    const Outcome refused = load({file});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "smdcat: " + file +
                               ": not loaded: table \"t\" already exists (--replace replaces it, "
                               "--append adds to it)\n");
    // old.smd is never loaded; it only supplies the rows that t had before the refused load.
    expectTable("t", deliver(dir.put("old.smd", numbered(1, 3))));

    const Outcome replaced = load({"--replace", file});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    expectTable("t", deliver(file));

    const Outcome appended = load({"--append", file});
    EXPECT_EQ(appended.status, 0) << appended.err;
    Kept twice = deliver(file);
    // A copy is needed because a vector may not insert a range of its own elements. The table must
    // then hold 7, 8, 7, 8.
    const auto once = twice.rows;
    twice.rows.insert(twice.rows.end(), once.begin(), once.end());
    expectTable("t", twice);
}

TEST_P(PgLoad, AppendingMatchesColumnsByNameAndTheServerTakesOrRefusesEachValue) {
    SmdWriter doubles;
    doubles.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 8);
    doubles.record({W::number(0.5), W::text("x")});
    // The value 0.5 makes n a double precision column in t, which the later loads rely on.
    ASSERT_EQ(load({"--table", "t", dir.put("doubles.smd", doubles)}).status, 0);
    SmdWriter renamed;
    renamed.column("n", format::kTypeNumber, 8).column("S", format::kTypeText, 8);
    renamed.record({W::number(1), W::text("y")});
    SmdWriter wider;
    wider.column("n", format::kTypeNumber, 8)
        .column("s", format::kTypeText, 8)
        .column("more", format::kTypeText, 4);
    wider.record({W::number(1), W::text("y"), W::text("z")});

    // A name in another ASCII case is the same column; one the table lacks refuses the file.
    EXPECT_EQ(load({"--append", "--table", "t", dir.put("renamed.smd", renamed)}).status, 0);
    const std::string more = dir.put("wider.smd", wider);
    const Outcome r = load({"--append", "--table", "t", more});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "smdcat: " + more +
                         ": not loaded: table \"t\" has no column \"more\", which the file has\n");
    // Whole numbers go into a double column; a fraction into a whole one is the server's to refuse.
    const std::string whole = dir.put("whole.smd", numbered(4, 5));
    EXPECT_EQ(load({"--append", "--table", "t", whole}).status, 0);
    // The single "1,y" is from renamed.smd. Had the refused wider.smd left its row behind, there
    // would be a second one.
    EXPECT_EQ(server().query("SELECT n, s FROM t ORDER BY ctid"),
              (std::vector<std::string>{"0.5,x", "1,y", "4,r4", "5,r5"}));
    // Here whole.smd makes the table, so n is bigint in w and the 0.5 from doubles.smd has no
    // place in it.
    ASSERT_EQ(load({"--table", "w", whole}).status, 0);
    const Outcome narrowing = load({"--append", "--table", "w", dir / "doubles.smd"});
    EXPECT_EQ(narrowing.status, 1);
    EXPECT_EQ(narrowing.err, "smdcat: " + dir / "doubles.smd" +
                                 ": not loaded: the server refused the rows: invalid input syntax "
                                 "for type bigint: \"0.5\" (COPY w, line 1, column n: \"0.5\")\n");
}

TEST_P(PgLoad, SeveralFilesGoIntoOneTableWithTheirNames) {
    const std::string a = dir.put("a.smd", numbered(1, 4));
    const std::string b = dir.put("b.smd", numbered(11, 14));
    const Outcome r =
        load({"--table", "all", "--source-column", "src", "--offset", "1", "--limit", "2", a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    // --offset and --limit count anew in each file: skipping one and taking two gives 2 and 3 from
    // the first, 12 and 13 from the second.
    Kept k = deliver(dir.put("expected.smd", numbered(2, 3)));
    const Kept second = deliver(dir.put("expected2.smd", numbered(12, 13)));
    k.rows.insert(k.rows.end(), second.rows.begin(), second.rows.end());
    expectTable("all", k, false, {a, a, b, b});
    // Without --append the table of the first file must be new.
    EXPECT_EQ(load({"--table", "all", "--source-column", "src", a}).status, 1);
    EXPECT_EQ(load({"--table", "all", "--source-column", "src", "--append", b}).status, 0);
    // Four rows from the first run and all four of b.smd from the last, which has no --offset or
    // --limit.
    EXPECT_EQ(server().query("SELECT count(*) FROM \"all\""), std::vector<std::string>{"8"});
    // A file column of that name in another letter case refuses the file, as with SQLite.
    const Outcome clash = load({"--table", "c", "--source-column", "N", a});
    EXPECT_EQ(clash.status, 1);
    EXPECT_EQ(clash.err, "smdcat: " + a +
                             ": not loaded: the file has a column \"n\" already; "
                             "--source-column needs another name\n");
}

TEST_P(PgLoad, AFileNameThatIsNotUtf8GoesInAsMessagesShowIt) {
    // The byte 0xFF never occurs in UTF-8. The escape ends before the y, which is not a hex digit.
    const std::string file = dir.put("x\xffy.smd", numbered(1, 1));
    const Outcome r = load({"--source-column", "src", file});
    EXPECT_EQ(r.status, 0) << r.err;
    // The one byte appears as the four characters \xff, both in the table name and in the source
    // column.
    EXPECT_EQ(server().query("SELECT src FROM \"x\\xffy\""),
              std::vector<std::string>{dir / "x\\xffy.smd"});
}

TEST_P(PgLoad, ATableNamedLikeACatalogGoesIntoTheCurrentSchema) {
    // pg_catalog comes first on the search path: a bare "pg_class" is the catalog.
    const std::string file = dir.put("t.smd", numbered(1, 2));
    // The steps build on one another: the first makes the table with 2 rows, the second replaces
    // them with 2, and the third adds 2, which gives the 4 counted below.
    for (const char* how : {"--table", "--replace", "--append"}) {
        std::vector<std::string> args{"--table", "pg_class", file};
        if (std::string(how) != "--table") args.insert(args.begin(), how);
        const Outcome r = load(args);
        EXPECT_EQ(r.status, 0) << how << ": " << r.err;
    }
    EXPECT_EQ(server().query("SELECT count(*) FROM public.pg_class"),
              std::vector<std::string>{"4"});
}

TEST_P(PgLoad, NoMessageShowsThePassword) {
    const std::string file = dir.put("t.smd", numbered(1, 1));
    const std::string secret = "s3cr3t-Pa55";
    // The secret also serves as user and database name, since an error about an unknown role or
    // database may quote that name. The four strings fail at different points, from parsing to
    // logging in.
    const std::string conninfos[] = {
        "host=127.0.0.1 port=" + server().port() + " user=" + secret + " password=" + secret,
        "postgresql://nobody:" + secret + "@127.0.0.1:" + server().port() + "/" + secret,
        "host=127.0.0.1 port=1 password=" + secret,
        "password=" + secret + " host='unterminated",
    };
    for (const std::string& c : conninfos) {
        const Outcome r = runSmdcat({"--postgres", c, file});
        // One that libpq cannot parse is a usage error.
        EXPECT_EQ(r.status, c.ends_with("unterminated") ? 2 : 1) << c;
        // An empty message would pass the search for the secret without showing anything, so there
        // must be one.
        EXPECT_NE(r.err, "") << c;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
}

TEST_P(PgLoad, AnEmptyConnectionStringTakesLibpqsEnvironment) {
    const std::string file = dir.put("from_env.smd", numbered(1, 3));
    const std::pair<const char*, std::string> variables[] = {{"PGHOST", "127.0.0.1"},
                                                             {"PGPORT", server().port()},
                                                             {"PGUSER", "postgres"},
                                                             {"PGDATABASE", "postgres"}};
    // The program started below inherits these variables. They are removed straight after the run,
    // before the checks, so that later tests do not see them.
    for (const auto& [name, value] : variables) ::setenv(name, value.c_str(), 1);
    const Outcome r = runSmdcat({"--postgres", "", file});
    for (const auto& [name, value] : variables) ::unsetenv(name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server().query("SELECT count(*) FROM from_env"), std::vector<std::string>{"3"});
}

// These values name the forms of COPY data; adding one here runs the whole suite once more with
// it.
INSTANTIATE_TEST_SUITE_P(CopyFormats, PgLoad, ::testing::Values("binary", "text"));

}  // namespace

namespace {

// Needs no server, because the arguments must be refused before a connection is tried: status 2
// means wrong usage, while a failed connection gives 1.
TEST(PgLoadCommandLine, OptionsThatDoNotGoWithPostgresAreRefused) {
    if (env("SMDCAT_PATH").empty()) GTEST_SKIP() << "SMDCAT_PATH is not set (run through ctest)";
    const std::string c = "host=127.0.0.1 port=1";
    const std::string f = examples("customers.smd");
    // The lists pair --postgres with options for other outputs, use its own options without it, or
    // give it a value or combination that it does not take.
    const std::vector<std::string> refused[] = {
        {"--postgres", c, "--sqlite", "x.db", f},
        {"--postgres", c, "--format", "csv", f},
        {"--postgres", c, "-o", "out", f},
        {"--postgres", c, "--schema", f},
        {"--postgres", c, "--info", f},
        {"--postgres", "host='unterminated", f},
        {"--append", f},
        {"--source-column", "src", f},
        {"--postgres", c, "--append", "--replace", f},
        {"--copy-format", "text", f},
        {"--lock-timeout", "1", f},
        {"--postgres", c, "--copy-format", "csv", f},
        {"--postgres", c, "--lock-timeout", "0", f},
    };
    for (const auto& args : refused) {
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 2) << args[2];
        // Nothing may reach standard output, where a caller would take it for converted data.
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
