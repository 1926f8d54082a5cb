// SPDX-License-Identifier: MIT
// Into a schema someone designed: --append puts a file's columns into the
// table's columns of the same names (ASCII case ignored, any order, more
// columns in the table when a row need not give them), and the database
// takes each value as its column's type or refuses it, rolling the file
// back with its words, the row and the column. --table over several files
// gives the table the types of all of them, and refuses files whose
// columns differ before anything is written: into real SQLite files, the
// private PostgreSQL server, and SQL text run by sqlite3 and psql.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "column_types.h"
#include "destinations/sqlite_sink.h"
#include "pg_test_support.h"
#include "sql_test_support.h"

namespace {

using namespace sqltest;

// Columns in another order than the designed tables' below, one name in
// another letter case.
SmdWriter orderColumns() {
    SmdWriter w;
    w.column("Note", format::kTypeText, 12)
        .column("amount", format::kTypeNumber, 8)
        .column("day", format::kTypeDate, 10)
        .column("qty", format::kTypeNumber, 8);
    return w;
}

SmdWriter orders() {
    SmdWriter w = orderColumns();
    w.record({W::text("first"), W::number(12.5), W::date(45000), W::number(3)});
    w.record({W::text("second"), W::number(0.1), W::date(45001), W::number(-7)});
    w.record({W::null(), W::null(), W::null(), W::null()});
    return w;
}

SmdWriter ordersWith(const std::string& note, double qty) {
    SmdWriter w = orderColumns();
    w.record({W::text("fine"), W::number(1), W::date(45000), W::number(1)});
    w.record({W::text(note), W::number(2), W::date(45001), W::number(qty)});
    return w;
}

// Two columns; the second file of a table of them may differ in what its
// values are.
SmdWriter pair(const std::string& first, const std::string& second, uint8_t kind,
               std::vector<W> values) {
    SmdWriter w;
    w.column(first, format::kTypeText, 8).column(second, kind, 8);
    for (W& v : values) w.record({W::text("x"), v});
    return w;
}

class AppendSqlite : public SmdcatSqlite {
  protected:
    Outcome shell(const std::string& db, const std::string& sql) const {
        const std::string file = dir.put("load.sql", std::vector<uint8_t>(sql.begin(), sql.end()));
        return runProgram("/usr/bin/sqlite3", {"-bail", db}, file);
    }
};

TEST_F(AppendSqlite, TheFilesColumnsGoIntoTheDesignedTablesByName) {
    const std::string db = dir / "shop.db";
    Db(db).exec(
        "CREATE TABLE orders (id INTEGER PRIMARY KEY NOT NULL, qty INTEGER, note TEXT, "
        "amount NUMERIC, day TEXT, added TEXT NOT NULL DEFAULT 'now', spare BLOB)");
    const std::string file = dir.put("orders.smd", orders());
    const Outcome r = runSmdcat({"--sqlite", db, "--table", "orders", "--append", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        Db(db).query("SELECT * FROM orders ORDER BY id"),
        (Rows{{"int:1", "int:3", "text:first", "real:12.5", "text:2023-03-16", "text:now", "null"},
              {"int:2", "int:-7", "text:second", "real:0.1", "text:2023-03-17", "text:now", "null"},
              {"int:3", "null", "null", "null", "null", "text:now", "null"}}));

    // What the table cannot take, said before anything is written.
    Db(db).exec(
        "CREATE TABLE strict_orders (note TEXT, amount REAL, day TEXT, qty INTEGER, "
        "owner TEXT NOT NULL)");
    Db(db).exec("CREATE TABLE narrow (note TEXT, amount REAL, day TEXT)");
    Db(db).exec(
        "CREATE TABLE computed (note TEXT, amount REAL, day TEXT, qty INTEGER GENERATED ALWAYS "
        "AS (1) VIRTUAL)");
    const struct {
        std::string table, refusal;
    } refused[] = {
        {"strict_orders",
         "table \"strict_orders\" needs a value in column \"owner\" (NOT NULL without a default), "
         "which the file does not have"},
        {"narrow", "table \"narrow\" has no column \"qty\", which the file has"},
        {"computed",
         "table \"computed\" computes column \"qty\" (a generated column), which the file has"},
    };
    for (const auto& c : refused) {
        const Outcome no = runSmdcat({"--sqlite", db, "--table", c.table, "--append", file});
        EXPECT_EQ(no.status, 1) << c.table;
        EXPECT_EQ(no.err, "smdcat: " + file + ": not imported: " + c.refusal + "\n");
        EXPECT_EQ(Db(db).query("SELECT count(*) FROM " + c.table), Rows{{"int:0"}});
    }
    // A file without columns has none to go into the table.
    const std::string none = dir.put("none.smd", [] {
        SmdWriter w;
        w.record({});
        return w;
    }());
    const Outcome empty = runSmdcat({"--sqlite", db, "--table", "narrow", "--append", none});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "smdcat: " + none +
                             ": not imported: the file has no columns to go into table "
                             "\"narrow\"\n");
}

TEST_F(AppendSqlite, AValueAStrictTableRefusesRollsTheFileBackWithItsRecordAndColumn) {
    const std::string db = dir / "strict.db";
    Db(db).exec("CREATE TABLE orders (qty INTEGER, note TEXT, amount REAL, day TEXT) STRICT");
    const std::string good = dir.put("good.smd", ordersWith("ok", 5));
    const std::string bad = dir.put("bad.smd", ordersWith("half", 2.5));
    for (const std::string jobs : {"1", "4"}) {
        const Outcome r = runSmdcat({"--sqlite", db, "--table", "orders", "--append", "--no-ledger",
                                     "-j", jobs, good, good});
        EXPECT_EQ(r.status, 0) << r.err;
        const Outcome no = runSmdcat({"--sqlite", db, "--table", "orders", "--append",
                                      "--no-ledger", "-j", jobs, good, bad});
        EXPECT_EQ(no.status, 1);
        EXPECT_EQ(no.err, "smdcat: " + bad +
                              ": not imported: cannot insert record 2: cannot store REAL value in "
                              "INTEGER column orders.qty\n");
    }
    // Each good file went in, and the bad one of each run not.
    EXPECT_EQ(Db(db).query("SELECT count(*) FROM orders"), Rows{{"int:12"}});
    // The record is the file's, --offset or not.
    const Outcome later = runSmdcat(
        {"--sqlite", db, "--table", "orders", "--append", "--offset", "1", "--no-ledger", bad});
    EXPECT_EQ(later.err, "smdcat: " + bad +
                             ": not imported: cannot insert record 2: cannot store REAL value in "
                             "INTEGER column orders.qty\n");
}

// The ledger's --reload-changed finds the file's old rows by the source
// column, which the table spells in its own case and order.
TEST_F(AppendSqlite, AChangedFileReplacesItsRowsInADesignedTable) {
    const std::string db = dir / "shop.db";
    Db(db).exec(
        "CREATE TABLE orders (\"From\" TEXT, qty INTEGER, id INTEGER PRIMARY KEY, "
        "note TEXT, amount REAL, day TEXT)");
    const std::string file = dir.put("orders.smd", ordersWith("one", 1));
    const std::vector<std::string> args{
        "--sqlite",        db,     "--table",          "orders", "--append",
        "--source-column", "from", "--reload-changed", file};
    ASSERT_EQ(runSmdcat(args).status, 0);
    dir.put("orders.smd", ordersWith("two", 2));
    const Outcome r = runSmdcat(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        Db(db).query("SELECT note, qty, \"From\" FROM orders ORDER BY id"),
        (Rows{{"text:fine", "int:1", "text:" + file}, {"text:two", "int:2", "text:" + file}}));
}

// --table over several files: the types of all of them, whichever file
// comes first, by each way into SQLite (direct, several workers, SQL text
// run by the sqlite3 shell).
TEST_F(AppendSqlite, SeveralFilesOfOneTableGetTheTypesOfAll) {
    const std::string wholes =
        dir.put("wholes.smd", pair("k", "n", format::kTypeNumber, {W::number(1), W::number(2)}));
    const std::string fractions =
        dir.put("fractions.smd", pair("k", "n", format::kTypeNumber, {W::number(0.5)}));
    const std::string empty =
        dir.put("empty.smd", pair("K", "n", format::kTypeNumber, {W::null(), W::null()}));
    const std::string dates =
        dir.put("dates.smd", pair("k", "d", format::kTypeDate, {W::date(45000)}));
    const std::string stray =
        dir.put("stray.smd", pair("k", "d", format::kTypeDate, {W::date(-1e9)}));
    const std::string swapped = dir.put("swapped.smd", [] {
        SmdWriter w;
        w.column("n", format::kTypeNumber, 8).column("k", format::kTypeText, 8);
        w.record({W::number(3), W::text("y")});
        return w;
    }());
    const std::string cut = dir.put("cut.smd", [] {
        std::vector<uint8_t> b =
            pair("k", "n", format::kTypeNumber, {W::number(7), W::number(8)}).build();
        b.resize(b.size() - 4);  // the last record cut short
        return b;
    }());
    struct Case {
        std::string name;
        std::vector<std::string> files;
        std::vector<std::string> columns;
        Rows rows;
        int status = 0;
    };
    const Case cases[] = {
        {"wider",
         {wholes, fractions},
         {"k TEXT", "n REAL"},
         Rows{{"text:x", "real:1"}, {"text:x", "real:2"}, {"text:x", "real:0.5"}}},
        {"empty first",
         {empty, wholes},
         {"K TEXT", "n INTEGER"},
         Rows{{"text:x", "null"}, {"text:x", "null"}, {"text:x", "int:1"}, {"text:x", "int:2"}}},
        {"stray date",
         {dates, stray},
         {"k TEXT", "d REAL"},
         Rows{{"text:x", "real:45000"}, {"text:x", "real:-1000000000"}}},
        {"other order",
         {wholes, swapped},
         {"k TEXT", "n INTEGER"},
         Rows{{"text:x", "int:1"}, {"text:x", "int:2"}, {"text:y", "int:3"}}},
        // The first file rolls back, and the next one makes the table.
        {"damaged first",
         {cut, wholes},
         {"k TEXT", "n INTEGER"},
         Rows{{"text:x", "int:1"}, {"text:x", "int:2"}},
         1},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const std::string way : {"direct", "jobs", "text"}) {
            const std::string db = dir / ("t" + std::to_string(n++) + ".db");
            std::vector<std::string> args{"--table", "t"};
            Outcome r;
            if (way == "text") {
                args.insert(args.begin(), {"--format", "sql"});
                args.insert(args.end(), c.files.begin(), c.files.end());
                r = runSmdcat(args);
                ASSERT_EQ(r.status, c.status) << c.name << r.err;
                const Outcome loaded = shell(db, r.out);
                EXPECT_EQ(loaded.status, 0) << c.name << loaded.err;
            } else {
                args.insert(args.begin(), {"--sqlite", db, "-j", way == "jobs" ? "4" : "1"});
                args.insert(args.end(), c.files.begin(), c.files.end());
                r = runSmdcat(args);
                EXPECT_EQ(r.status, c.status) << c.name << " " << way << r.err;
            }
            EXPECT_EQ(Db(db).columns("t"), c.columns) << c.name << " " << way;
            EXPECT_EQ(Db(db).rows("t"), c.rows) << c.name << " " << way;
        }
    }
    // --ddl makes the table once, whatever the rows of the first file.
    const Outcome ddl = runSmdcat({"--ddl", "--table", "t", cut, wholes});
    EXPECT_EQ(ddl.out, "CREATE TABLE \"t\" (\n  \"k\" TEXT,\n  \"n\" INTEGER\n);\n");
    // A first file that --strict-encoding refuses writes nothing: the next one makes the table.
    const std::string undecodable = dir.put("undecodable.smd", [] {
        SmdWriter w;
        w.column("k", format::kTypeText, 8).column("n", format::kTypeNumber, 8);
        w.record({W::text("\xff"), W::number(5)});
        return w;
    }());
    const Outcome strict = runSmdcat({"--format", "sql", "--encoding", "utf-8", "--strict-encoding",
                                      "--table", "t", undecodable, wholes});
    EXPECT_EQ(strict.status, 1);
    const std::string strictDb = dir / "strict.db";
    EXPECT_EQ(shell(strictDb, strict.out).status, 0) << strict.out;
    EXPECT_EQ(Db(strictDb).rows("t"), (Rows{{"text:x", "int:1"}, {"text:x", "int:2"}}));
    // Names that --names makes alike are one column.
    const std::string spaced =
        dir.put("spaced.smd", pair("Cust Name", "n", format::kTypeNumber, {W::number(0.25)}));
    const std::string snake =
        dir.put("snake.smd", pair("cust_name", "n", format::kTypeNumber, {W::number(4)}));
    const Outcome named = runSmdcat(
        {"--sqlite", dir / "snake.db", "--names", "snake", "--table", "t", snake, spaced});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(Db(dir / "snake.db").columns("t"),
              (std::vector<std::string>{"cust_name TEXT", "n REAL"}));
    // Each file whose dates go as numbers is told why.
    const Outcome said = runSmdcat({"--sqlite", dir / "said.db", "--table", "t", dates, stray});
    EXPECT_EQ(said.err,
              "smdcat: " + dates +
                  ": note: date column \"d\": another file of table \"t\" has values that are not "
                  "dates of years 1 to 9999; the column keeps its numbers, as REAL\n"
                  "smdcat: " +
                  stray +
                  ": note: date column \"d\": 1 value is not a date of years 1 to 9999; the "
                  "column keeps its numbers, as REAL\n");
}

TEST_F(AppendSqlite, FilesOfOneTableWhoseColumnsDifferAreRefusedBeforeAnythingIsWritten) {
    const std::string a =
        dir.put("a.smd", pair("k", "n", format::kTypeNumber, {W::number(1), W::number(2)}));
    // Names in messages as the files spell them.
    const std::string renamed = dir.put("renamed.smd", pair("k", "M", format::kTypeNumber, {}));
    const std::string texts = dir.put("texts.smd", pair("k", "n", format::kTypeText, {}));
    const std::string wider = dir.put("wider.smd", [] {
        SmdWriter w;
        w.column("k", format::kTypeText, 8)
            .column("n", format::kTypeNumber, 8)
            .column("More", format::kTypeText, 8);
        return w;
    }());
    const struct {
        std::string file, difference;
    } cases[] = {
        {renamed, "has a column \"M\", which " + a + " has not"},
        {texts, "holds texts in column \"n\", " + a + " numbers"},
        {wider, "has a column \"More\", which " + a + " has not"},
    };
    for (const auto& c : cases) {
        const std::string message = "smdcat: " + c.file +
                                    ": the files of table \"t\" must have the same columns, and "
                                    "this one " +
                                    c.difference + "; nothing was written\n";
        const std::string db = dir / "refused.db";
        const std::string manifest = dir / "manifest.json";
        const Outcome r = runSmdcat(
            {"--sqlite", db, "--table", "t", "--manifest", manifest, "-j", "4", a, c.file, a});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(Db(db).tables(), std::vector<std::string>{});
        const std::string json = readFile(manifest);
        EXPECT_NE(json.find("\"status\": \"refused\""), std::string::npos) << json;
        EXPECT_NE(json.find("is refused)"), std::string::npos) << json;

        const Outcome text = runSmdcat({"--format", "sql", "--table", "t", a, c.file});
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, message);
    }
    // The first file's columns are the table's: one with fewer is told what it lacks.
    const Outcome fewer = runSmdcat({"--format", "sql", "--table", "t", wider, a});
    EXPECT_EQ(fewer.status, 1);
    EXPECT_EQ(fewer.err, "smdcat: " + a +
                             ": the files of table \"t\" must have the same columns, and this one "
                             "has no column \"More\", which " +
                             wider + " has; nothing was written\n");
    // A table that is there takes each file it has columns for, whatever the others have.
    const std::string designed = dir / "designed.db";
    Db(designed).exec("CREATE TABLE t (k TEXT, n REAL, more TEXT, m REAL)");
    const Outcome both =
        runSmdcat({"--sqlite", designed, "--table", "t", "--append", a, wider, renamed});
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(Db(designed).rows("t"),
              (Rows{{"text:x", "real:1", "null", "null"}, {"text:x", "real:2", "null", "null"}}));
    // Standard input cannot be read twice.
    const Outcome piped = runSmdcat({"--format", "sql", "--table", "t", a, "-"});
    EXPECT_EQ(piped.status, 2);
    EXPECT_NE(piped.err.find("standard input cannot be read twice"), std::string::npos);
}

// A file changed between the pass that typed its column INTEGER and its
// load: a value that is no whole number goes as the number it is, never cut.
TEST(AppendRows, AValueThatIsNoWholeNumberIsNeverCutInAnIntegerColumn) {
    Kept k;
    k.columns = {col("n", ColumnKind::Number)};
    k.types = {smdquery::SqlType::Integer};
    k.rows = {{num(1)}, {num(0.5)}, {num(-2.75)}};
    TempDir dir;
    std::string error;
    const std::string path = dir / "t.db";
    {
        const auto db = smdcat::SqliteDatabase::open(path, &error);
        ASSERT_TRUE(db) << error;
        smdcat::SqliteSink sink(*db, "t", false, false);
        feed(sink, k);
        ASSERT_TRUE(sink.commit()) << sink.error();
    }
    EXPECT_EQ(Db(path).rows("t"), (Rows{{"int:1"}, {"real:0.5"}, {"real:-2.75"}}));
    const std::string text = sqlText(k, smdcat::SqlOptions{});
    EXPECT_NE(text.find("(1),\n(0.5),\n(-2.75)"), std::string::npos) << text;
}

class AppendPostgres : public PgLoadSuite {
  protected:
    TempDir dir;
};

TEST_P(AppendPostgres, TheServerCastsEachValueIntoTheDesignedTypes) {
    server().query(
        "CREATE TABLE orders (id serial PRIMARY KEY, qty integer, note varchar(6), "
        "amount numeric(10,2), day timestamp, added text NOT NULL DEFAULT 'now', spare bytea)");
    const std::string file = dir.put("orders.smd", orders());
    const Outcome r = load({"--table", "orders", "--append", "--source-column", "src", file});
    EXPECT_EQ(r.status, 1);  // no column src in the table
    EXPECT_EQ(r.err, "smdcat: " + file +
                         ": not loaded: table \"orders\" has no column \"src\", which the file "
                         "has\n");
    server().query("ALTER TABLE orders ADD COLUMN \"SRC\" text");
    const Outcome loaded = load({"--table", "orders", "--append", "--source-column", "src", file});
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(server().query("SELECT id, qty, note, amount, day, added, spare, \"SRC\" FROM orders "
                             "ORDER BY id"),
              (std::vector<std::string>{"1,3,first,12.50,2023-03-16 00:00:00,now,," + file,
                                        "2,-7,second,0.10,2023-03-17 00:00:00,now,," + file,
                                        "3,,,,,now,," + file}));

    // A value the server refuses rolls the file back, with its words, the row and the column.
    const std::string longer = dir.put("longer.smd", ordersWith("too long", 1));
    const std::string half = dir.put("half.smd", ordersWith("half", 2.5));
    const struct {
        std::string file, words;
    } refused[] = {
        {longer,
         "value too long for type character varying(6) (COPY orders, line 2, column note: "
         "\"too long\")"},
        {half,
         "invalid input syntax for type integer: \"2.5\" (COPY orders, line 2, column qty: "
         "\"2.5\")"},
    };
    for (const auto& c : refused) {
        const Outcome no = load({"--table", "orders", "--append", c.file});
        EXPECT_EQ(no.status, 1);
        EXPECT_EQ(no.err, "smdcat: " + c.file +
                              ": not loaded: the server refused the rows: " + c.words + "\n");
    }
    EXPECT_EQ(server().query("SELECT count(*) FROM orders"), std::vector<std::string>{"3"});

    // A column that a row must give and the file lacks is refused before the rows.
    server().query(
        "CREATE TABLE owned (note text, amount real, day date, qty bigint, "
        "owner text NOT NULL)");
    const Outcome owned = load({"--table", "owned", "--append", file});
    EXPECT_EQ(owned.status, 1);
    EXPECT_EQ(owned.err, "smdcat: " + file +
                             ": not loaded: table \"owned\" needs a value in column \"owner\" "
                             "(NOT NULL without a default), which the file does not have\n");
    // A column that the server computes takes no value from the file.
    server().query(
        "CREATE TABLE computed (note text, amount real, day date, qty bigint GENERATED ALWAYS "
        "AS (1) STORED)");
    const Outcome computed = load({"--table", "computed", "--append", file});
    EXPECT_EQ(computed.status, 1);
    EXPECT_EQ(computed.err, "smdcat: " + file +
                                ": not loaded: table \"computed\" computes column \"qty\" (a "
                                "generated column), which the file has\n");
}

// The ledger's --reload-changed finds the file's old rows by the source
// column, whose name the table spells in its own case.
TEST_P(AppendPostgres, AChangedFileReplacesItsRowsInADesignedTable) {
    server().query(
        "CREATE TABLE orders (\"From\" text, qty bigint, note text, amount float8, "
        "day date, id serial)");
    const std::string file = dir.put("orders.smd", ordersWith("one", 1));
    const std::vector<std::string> args{"--table",         "orders", "--append",
                                        "--source-column", "from",   "--reload-changed"};
    std::vector<std::string> first = args;
    first.push_back(file);
    ASSERT_EQ(load(first).status, 0);
    dir.put("orders.smd", ordersWith("two", 2));
    const Outcome r = load(first);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server().query("SELECT note, qty FROM orders ORDER BY id"),
              (std::vector<std::string>{"fine,1", "two,2"}));
}

TEST_P(AppendPostgres, SeveralFilesOfOneTableGetTheTypesOfAllAndDifferentOnesAreRefused) {
    const std::string wholes =
        dir.put("wholes.smd", pair("k", "n", format::kTypeNumber, {W::number(1), W::number(2)}));
    const std::string fractions =
        dir.put("fractions.smd", pair("k", "n", format::kTypeNumber, {W::number(0.5)}));
    const std::string dates =
        dir.put("dates.smd", pair("k", "n", format::kTypeDate, {W::date(45000)}));
    const Outcome r = load({"--table", "t", wholes, fractions});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server().query("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE "
                             "attrelid = 't'::regclass AND attnum > 0 ORDER BY attnum"),
              (std::vector<std::string>{"text", "double precision"}));
    EXPECT_EQ(server().query("SELECT n FROM t ORDER BY ctid"),
              (std::vector<std::string>{"1", "2", "0.5"}));

    const Outcome refused = load({"--table", "u", wholes, dates});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "smdcat: " + dates +
                               ": the files of table \"u\" must have the same columns, and this "
                               "one holds dates in column \"n\", " +
                               wholes + " numbers; nothing was written\n");
    EXPECT_EQ(server().query("SELECT count(*) FROM pg_class WHERE relname = 'u'"),
              std::vector<std::string>{"0"});

    // SQL text of the same files, run by psql.
    const Outcome text = runSmdcat(
        {"--format", "sql", "--dialect", "postgresql", "--table", "v", fractions, wholes});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::string script =
        dir.put("v.sql", std::vector<uint8_t>(text.out.begin(), text.out.end()));
    const Outcome ran = server().psql({"-f", script});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(server().query("SELECT n FROM v ORDER BY ctid"),
              (std::vector<std::string>{"0.5", "1", "2"}));

    // With --names asis the later files name the columns as the table has
    // them, since PostgreSQL tells "K" from "k".
    const std::string capitals =
        dir.put("capitals.smd", pair("K", "N", format::kTypeNumber, {W::number(3)}));
    const Outcome asis = runSmdcat({"--format", "sql", "--dialect", "postgresql", "--names", "asis",
                                    "--table", "w", capitals, wholes});
    ASSERT_EQ(asis.status, 0) << asis.err;
    const std::string asisScript =
        dir.put("w.sql", std::vector<uint8_t>(asis.out.begin(), asis.out.end()));
    const Outcome asisRan = server().psql({"-f", asisScript});
    EXPECT_EQ(asisRan.status, 0) << asisRan.err;
    EXPECT_EQ(server().query("SELECT \"N\" FROM w ORDER BY ctid"),
              (std::vector<std::string>{"3", "1", "2"}));
}

INSTANTIATE_TEST_SUITE_P(CopyFormats, AppendPostgres, ::testing::Values("binary", "text"),
                         [](const auto& info) { return info.param; });

}  // namespace
