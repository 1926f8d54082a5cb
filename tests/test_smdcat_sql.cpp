// SPDX-License-Identifier: MIT
// SQL text: the names it gives tables and columns, the text of each dialect
// fed directly, statements that SQLite's own parser splits and loads to what
// the import stores, and smdcat --format sql end to end.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "smdcat/formats/format_sql.h"
#include "sql_test_support.h"

namespace {

using namespace sqltest;

// ---------------------------------------------------------------------------
// Names

TEST(SqlNames, ColumnNamesAreUniqueWithoutRegardToCaseAndFitTheLimit) {
    const std::string u = "\xC3\xBC";  // two bytes
    struct Case {
        std::vector<std::string> given;
        size_t maxBytes;
        std::vector<std::string> expected;
    };
    // A suffix counts up until the name is free, ignoring case: the third a finds A_2 taken and
    // becomes a_3. An empty name becomes column_ and its position, but gives way to a column
    // really called that, even a later one, hence column_1_2. With a limit the name is shortened
    // to make room for the suffix: abcdefgh at 6 bytes is first abcdef, which is taken, and then
    // abcd_2. In the last case 3 bytes would split the two-byte character, so it is dropped whole.
    const Case cases[] = {
        {{"a", "A", "a"}, std::string::npos, {"a", "A_2", "a_3"}},
        {{"", "column_1", ""}, std::string::npos, {"column_1_2", "column_1", "column_3"}},
        {{"x_2", "x", "x"}, std::string::npos, {"x_2", "x", "x_3"}},
        {{"abcdef", "abcdefgh"}, 6, {"abcdef", "abcd_2"}},
        // Cut at a character boundary: both become "ab\u00fc", the second then "ab_2".
        {{"ab" + u + u, "ab" + u + "x"}, 4, {"ab" + u, "ab_2"}},
        {{"ab" + u, "x"}, 3, {"ab", "x"}},
    };
    for (const Case& c : cases) {
        std::vector<Column> columns;
        for (const std::string& n : c.given) columns.push_back(col(n, ColumnKind::Text));
        EXPECT_EQ(smdcat::sqlColumnNames(columns, c.maxBytes), c.expected) << c.given[0];
    }
    // The directory and the last extension go, a leading dot does not begin an extension, and a
    // path that ends in a slash leaves no name, so a fixed one stands in.
    EXPECT_EQ(smdcat::sqlTableName("data/good1.smd"), "good1");
    EXPECT_EQ(smdcat::sqlTableName("/a.b/archive.tar.smd"), "archive.tar");
    EXPECT_EQ(smdcat::sqlTableName(".hidden"), ".hidden");
    EXPECT_EQ(smdcat::sqlTableName("-"), "stdin");
    EXPECT_EQ(smdcat::sqlTableName("dir/"), "table");
}

// ---------------------------------------------------------------------------
// SQL text, fed directly

TEST(SqlText, EachDialectWritesThisText) {
    using smdquery::SqlType;
    Kept k;
    // The fourth column has neither a name nor a value: it is named after its position, column_4,
    // and declared TEXT.
    k.columns = {col("id", ColumnKind::Number), col("it's", ColumnKind::Text),
                 col("day", ColumnKind::Date),  col("", ColumnKind::None),
                 col("n", ColumnKind::Number),  col("at", ColumnKind::Time)};
    // A date that is no date (0.5) keeps its number even in a DATE column.
    k.types = {SqlType::Real, SqlType::Text,    SqlType::Date,
               SqlType::None, SqlType::Integer, SqlType::Time};
    // The rows gather the cases where the dialects differ: NaN, negative zero, infinity,
    // backslash, tab and line feed, and an empty text beside nulls. -9007199254740992 is -2^53,
    // the edge of the range in which a double holds every integer exactly. Day 1 is 1900-01-01,
    // and times are fractions of a day, so 0.5 is 12:00:00.
    k.rows = {{num(1), txt("O'Brien"), num(1), kNull, num(-9007199254740992.0), num(0.5)},
              {num(kNaN), txt("a\\b\tc\nd"), num(0.5), kNull, num(1e15), kNull},
              {num(-0.0), kNull, kNull, kNull, num(0), num(0)},
              {num(-kInf), txt(""), num(2), kNull, kNull, num(86399 / 86400.0)}};
    smdcat::SqlOptions sqlite;
    // Four rows at three to a statement make two INSERTs, of three rows and one.
    sqlite.batchRows = 3;
    sqlite.replace = true;
    // SQLite has no NaN and stores it as NULL, and -9e999 is beyond the range of a double, so it
    // is read as minus infinity. The quote in the table's name is doubled wherever the name
    // appears.
    EXPECT_EQ(sqlText(k, sqlite, false, "dir/o\"dd.smd"),
              "BEGIN;\n"
              "DROP TABLE IF EXISTS \"o\"\"dd\";\n"
              "CREATE TABLE \"o\"\"dd\" (\n"
              "  \"id\" REAL,\n  \"it's\" TEXT,\n  \"day\" DATE,\n  \"column_4\" TEXT,\n"
              "  \"n\" INTEGER,\n  \"at\" TIME\n);\n"
              "INSERT INTO \"o\"\"dd\" (\"id\", \"it's\", \"day\", \"column_4\", \"n\", \"at\") "
              "VALUES\n"
              "(1, 'O''Brien', '1900-01-01', NULL, -9007199254740992, '12:00:00'),\n"
              "(NULL, 'a\\b\tc\nd', 0.5, NULL, 1000000000000000, NULL),\n"
              "(-0, NULL, NULL, NULL, 0, '00:00:00');\n"
              "INSERT INTO \"o\"\"dd\" (\"id\", \"it's\", \"day\", \"column_4\", \"n\", \"at\") "
              "VALUES\n"
              "(-9e999, '', '1900-01-02', NULL, NULL, '23:59:59');\n"
              "COMMIT;\n");

    smdcat::SqlOptions pg;
    pg.dialect = smdcat::SqlDialect::Postgresql;
    pg.table = "people";
    // Shared by the COPY and INSERT forms. With standard_conforming_strings on, a backslash inside
    // '...' is an ordinary character, which is why the INSERT text below leaves a\b as it is.
    const std::string head =
        "SET client_encoding = 'UTF8';\n"
        "SET standard_conforming_strings = on;\n"
        "BEGIN;\n"
        "CREATE TABLE \"people\" (\n"
        "  \"id\" DOUBLE PRECISION,\n  \"it's\" TEXT,\n  \"day\" DATE,\n  \"column_4\" TEXT,\n"
        "  \"n\" BIGINT,\n  \"at\" TIME\n);\n";
    // In COPY data the backslash is the escape sign, so it is doubled, and tab and line feed are
    // written as \t and \n. A null is \N, whereas the empty text of the last row is just nothing
    // between two tabs. The line \. ends the data.
    EXPECT_EQ(sqlText(k, pg),
              head +
                  "COPY \"people\" (\"id\", \"it's\", \"day\", \"column_4\", \"n\", \"at\") FROM "
                  "stdin;\n"
                  "1\tO'Brien\t1900-01-01\t\\N\t-9007199254740992\t12:00:00\n"
                  "NaN\ta\\\\b\\tc\\nd\t0.5\t\\N\t1000000000000000\t\\N\n"
                  "-0\t\\N\t\\N\t\\N\t0\t00:00:00\n"
                  "-Infinity\t\t1900-01-02\t\\N\t\\N\t23:59:59\n"
                  "\\.\n"
                  "COMMIT;\n");
    pg.inserts = true;
    // NaN and the infinities have no numeric literal in PostgreSQL, so they are quoted and cast.
    // Negative zero is too, because a bare -0 is an integer zero negated and loses its sign.
    EXPECT_EQ(sqlText(k, pg),
              head +
                  "INSERT INTO \"people\" (\"id\", \"it's\", \"day\", \"column_4\", \"n\", \"at\") "
                  "VALUES\n"
                  "(1, 'O''Brien', '1900-01-01', NULL, -9007199254740992, '12:00:00'),\n"
                  "('NaN'::double precision, 'a\\b\tc\nd', 0.5, NULL, 1000000000000000, NULL),\n"
                  "('-0'::double precision, NULL, NULL, NULL, 0, '00:00:00'),\n"
                  "('-Infinity'::double precision, '', '1900-01-02', NULL, NULL, '23:59:59');\n"
                  "COMMIT;\n");
    // Not read whole: the transaction is undone.
    const std::string whole = sqlText(k, pg);
    // The 8 bytes taken off are COMMIT; and its line feed. Everything before them is the same as
    // for a file read to its end.
    EXPECT_EQ(sqlText(k, pg, false, "t.smd", false),
              whole.substr(0, whole.size() - 8) + "ROLLBACK;\n");
    // Back to COPY for the raw table below.
    pg.inserts = false;

    Kept r;
    r.columns = {col("n", ColumnKind::Number), col("d", ColumnKind::Date)};
    r.rows = {{num(1), kNull}};
    // In raw form the columns are BLOB whatever their kind, and the 8 bytes of 1.0 appear lowest
    // byte first, as 000000000000f03f.
    EXPECT_EQ(sqlText(r, {}, true),
              "BEGIN;\nCREATE TABLE \"t\" (\n  \"n\" BLOB,\n  \"d\" BLOB\n);\n"
              "INSERT INTO \"t\" (\"n\", \"d\") VALUES\n(X'000000000000f03f', NULL);\nCOMMIT;\n");
    // BYTEA input starts with \x, and COPY wants that backslash doubled.
    EXPECT_EQ(sqlText(r, pg, true),
              "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n"
              "BEGIN;\nCREATE TABLE \"people\" (\n  \"n\" BYTEA,\n  \"d\" BYTEA\n);\n"
              "COPY \"people\" (\"n\", \"d\") FROM stdin;\n"
              "\\\\x000000000000f03f\t\\N\n\\.\nCOMMIT;\n");
    pg.ddl = true;
    // With ddl set there are no SET lines, no transaction and no rows, just the CREATE TABLE.
    EXPECT_EQ(sqlText(r, pg, true),
              "CREATE TABLE \"people\" (\n  \"n\" BYTEA,\n  \"d\" BYTEA\n);\n");
}

TEST(SqlText, SqliteDialectLoadsToWhatTheImportStores) {
    Kept k = hostile();
    // Enough rows for three INSERT statements.
    for (int i = 0; i < 1200; ++i) k.rows.push_back(k.rows[static_cast<size_t>(i % 2)]);
    const Kept kinds = everyKind();
    for (const Kept* table : std::initializer_list<const Kept*>{&k, &kinds}) {
        Db loaded(":memory:");
        // Must still be there at the end: a DROP TABLE that escaped from a text would show in the
        // list of tables.
        loaded.exec("CREATE TABLE canary (x)");
        smdcat::SqlOptions options;
        options.replace = true;
        // statements() also runs what it splits, so the table can be read back from the same
        // database afterwards.
        const std::vector<std::string> sql = statements(loaded.get(), sqlText(*table, options));
        std::vector<std::string> words;
        for (const std::string& s : sql) words.push_back(firstWord(s));
        // Rounds up, so a last batch that is not full counts too: 4 rows at 3 to a batch would be
        // (4 + 3 - 1) / 3 = 2.
        const size_t inserts = (table->rows.size() + options.batchRows - 1) / options.batchRows;
        std::vector<std::string> expected{"BEGIN", "DROP", "CREATE"};
        expected.insert(expected.end(), inserts, "INSERT");
        expected.push_back("COMMIT");
        EXPECT_EQ(words, expected);
        EXPECT_EQ(loaded.tables(), (std::vector<std::string>{"canary", "t"}));
        EXPECT_EQ(loaded.columns("t"), expectedColumns(*table));
        EXPECT_EQ(loaded.rows("t"), expectedRows(*table));
    }
}

TEST(SqlText, LongRowsMakeShorterStatements) {
    Kept k;
    k.columns = {col("s", ColumnKind::Text)};
    for (int i = 0; i < 300; ++i) k.rows.push_back({txt(std::string(1024, 'a'))});
    Db loaded(":memory:");
    const std::vector<std::string> sql = statements(loaded.get(), sqlText(k, {}));
    // A statement stops taking rows once it holds kBatchBytes: 255 of these.
    EXPECT_EQ(sql.size(), 5u);  // BEGIN, CREATE, two INSERTs, COMMIT
    // The limit is looked at after a row has been added, so a statement may pass it by about one
    // row, here some 1030 bytes; 2048 leaves room for that.
    for (const std::string& s : sql) EXPECT_LT(s.size(), smdcat::SqlOptions::kBatchBytes + 2048);
    EXPECT_EQ(loaded.rows("t").size(), 300u);
}

// ---------------------------------------------------------------------------
// smdcat --format sql, end to end

TEST_F(SmdcatSqlite, SqlTextLoadsToWhatTheImportStores) {
    const std::string mixed = dir.put("mixed.smd", mixedTable());
    const std::string db = dir / "direct.db";
    // The database that --sqlite fills directly is the yardstick for the SQL text of the same two
    // files.
    ASSERT_EQ(runSmdcat({"--sqlite", db, mixed, examples("customers.smd")}).status, 0);
    for (const bool raw : {false, true}) {
        std::vector<std::string> args{"--format", "sql", "--dialect",
                                      "sqlite",   mixed, examples("customers.smd")};
        if (raw) args.push_back("--raw");
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 0);
        // The notes about the mixed table are expected just for converted values; a raw run has to
        // be silent.
        EXPECT_EQ(r.err, raw ? "" : mixedTableNotes(mixed));
        Db loaded(":memory:");
        loaded.exec(r.out);
        EXPECT_EQ(loaded.tables(), (std::vector<std::string>{"customers", "mixed"}));
        if (raw) {
            // The direct import above was not a raw one, so the raw rows are compared with the
            // delivered cells instead.
            EXPECT_EQ(loaded.rows("mixed"), expectedRows(deliver(mixed), true));
        } else {
            EXPECT_EQ(loaded.rows("mixed"), Db(db).rows("mixed"));
            EXPECT_EQ(loaded.rows("customers"), Db(db).rows("customers"));
            EXPECT_EQ(loaded.columns("customers"), Db(db).columns("customers"));
        }
    }
    // -o writes NAME.sql; --table names the one table.
    EXPECT_EQ(runSmdcat({"--format", "sql", "-o", dir / "sql", mixed}).status, 0);
    EXPECT_NE(readFile(dir / "sql/mixed.sql").find("CREATE TABLE \"mixed\""), std::string::npos);
    EXPECT_NE(runSmdcat({"--format", "sql", "--table", "x", mixed}).out.find("CREATE TABLE \"x\""),
              std::string::npos);
}

}  // namespace
