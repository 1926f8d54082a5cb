// SPDX-License-Identifier: MIT
// Loading into tables the database owner keeps: --truncate empties a table
// and fills it in the file's transaction, keeping its views, indexes and
// grants; --before and --after run SQL in that transaction; a failure of any
// of it leaves the table as it was; --cast gives a made table's column the
// owner's type, which the server checks. Into real SQLite files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/format_sql.h"
#include "sql_test_support.h"

namespace {

using namespace sqltest;

class Designed : public SmdcatSqlite {};

TEST_F(Designed, TruncateAndTheSqlAroundTheRowsIntoSqlite) {
    const std::string db = dir / "shop.db";
    const std::string first = dir.put("t.smd", numbered(1, 3));
    ASSERT_EQ(runSmdcat({"--sqlite", db, first}).status, 0);
    Db(db).exec("CREATE VIEW v AS SELECT n FROM t; CREATE INDEX t_n ON t (n)");
    const std::string second = dir / "again/t.smd";
    fs::create_directory(dir / "again");
    fs::copy_file(dir.put("x.smd", numbered(7, 8)), second);

    const Outcome r = runSmdcat({"--sqlite", db, "--truncate", "--before",
                                 "CREATE TABLE IF NOT EXISTS loads (at TEXT)", "--after",
                                 "INSERT INTO loads VALUES ('t')", second});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Db(db).rows("t"), (Rows{{"int:7", "text:r7"}, {"int:8", "text:r8"}}));
    EXPECT_EQ(Db(db).query("SELECT count(*) FROM v"), Rows{{"int:2"}});
    EXPECT_EQ(Db(db).query("SELECT name FROM sqlite_master WHERE type = 'index'"),
              Rows{{"text:t_n"}});
    EXPECT_EQ(Db(db).query("SELECT at FROM loads"), Rows{{"text:t"}});

    // A failing --after, or a damaged file, leaves the table as it was.
    const Outcome failed = runSmdcat(
        {"--sqlite", db, "--truncate", "--after", "INSERT INTO nowhere VALUES (1)", first});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "smdcat: " + first +
                              ": not imported: --after INSERT INTO nowhere VALUES (1): no such "
                              "table: nowhere\n");
    const std::string cut = dir / "cut/t.smd";
    fs::create_directory(dir / "cut");
    fs::copy_file(dir.put("c.smd", truncatedAfter(numbered(1, 7), 3)), cut);
    EXPECT_EQ(runSmdcat({"--sqlite", db, "--truncate", cut}).status, 1);
    EXPECT_EQ(Db(db).rows("t").size(), 2u);

    // A table of other columns is refused as --append refuses it.
    Db(db).exec("CREATE TABLE other (a TEXT)");
    EXPECT_EQ(runSmdcat({"--sqlite", db, "--truncate", "--table", "other", first}).status, 1);

    for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
             {"--truncate", first},
             {"--before", "SELECT 1", "--format", "sql", first},
             {"--sqlite", db, "--truncate", "--replace", first}}) {
        EXPECT_EQ(runSmdcat(refused).status, 2) << refused[0];
    }
}

// SQL around the rows that would end the transaction would commit part of
// the file, or let the rest go in row by row: it is refused wherever it
// stands in the SQL, and nothing of the file is committed.
TEST_F(Designed, TheSqlAroundTheRowsCannotEndTheTransaction) {
    const std::string db = dir / "shop.db";
    const std::string file = dir.put("t.smd", numbered(1, 3));
    ASSERT_EQ(runSmdcat({"--sqlite", db, "--table", "kept", file}).status, 0);
    for (const std::vector<std::string>& around : std::vector<std::vector<std::string>>{
             {"--after", "SELECT 1; COMMIT"},
             {"--before", "SELECT 1; END; BEGIN"},
             {"--after", "INSERT INTO kept SELECT * FROM t; ROLLBACK"}}) {
        const Outcome r = runSmdcat({"--sqlite", db, around[0], around[1], file});
        EXPECT_EQ(r.status, 1) << around[1];
        EXPECT_EQ(r.err, "smdcat: " + file + ": not imported: " + around[0] + " " + around[1] +
                             ": " + smdcat::kEndsTheTransaction + "\n");
        EXPECT_EQ(Db(db).tables(), std::vector<std::string>{"kept"}) << around[1];
        EXPECT_EQ(Db(db).rows("kept").size(), 3u);
    }
    const Outcome first = runSmdcat({"--sqlite", db, "--after", "commit transaction", file});
    EXPECT_EQ(first.status, 2);
    // Savepoints stay inside the transaction.
    EXPECT_EQ(runSmdcat({"--sqlite", db, "--after",
                         "SAVEPOINT a; DELETE FROM kept; ROLLBACK TO a; RELEASE a", file})
                  .status,
              0);
    EXPECT_EQ(Db(db).rows("kept").size(), 3u);
}

// SQLite cannot add a primary key to a table: CREATE TABLE declares it, in
// a table WITHOUT ROWID, whose key takes no null (a rowid table would number
// a null INTEGER PRIMARY KEY itself). The indexes come after the rows.
TEST_F(Designed, KeysAndIndexesIntoSqlite) {
    const std::string db = dir / "shop.db";
    const std::string file = dir.put("t.smd", numbered(1, 3));
    Db(db).exec("CREATE TABLE other (a); CREATE INDEX t_s_idx ON other (a)");
    const Outcome r = runSmdcat(
        {"--sqlite", db, "--pk", "N", "--index", "s", "--index", "n", "--index", "S", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Db(db).query("SELECT name, pk, \"notnull\" FROM pragma_table_info('t')"),
              (Rows{{"text:n", "int:1", "int:1"}, {"text:s", "int:0", "int:0"}}));
    EXPECT_EQ(Db(db).query("SELECT wr FROM pragma_table_list WHERE name = 't'"), Rows{{"int:1"}});
    EXPECT_EQ(Db(db).query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                           "'t' AND sql IS NOT NULL ORDER BY name"),
              (Rows{{"text:t_n_idx"}, {"text:t_s_2_idx"}}));
    EXPECT_EQ(Db(db).query("SELECT count(*) FROM t"), Rows{{"int:3"}});

    SmdWriter bad;
    bad.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 8);
    bad.record({W::number(1), W::text("a")});
    bad.record({W::null(), W::text("b")});
    bad.record({W::number(1), W::null()});
    const std::string badFile = dir.put("bad.smd", bad);
    const struct {
        std::vector<std::string> args;
        std::string said;
    } refused[] = {
        {{"--pk", "n"}, "cannot insert record 2: NOT NULL constraint failed: bad.n"},
        {{"--pk", "s", "--pk", "n"}, "NOT NULL constraint failed: bad."},
        {{"--pk", "n", "--pk", "N"}, "--pk N: the key has that column already"},
        {{"--index", "x"}, "--index x: the file has no column \"x\""},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args{"--sqlite", db};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(badFile);
        const Outcome f = runSmdcat(args);
        EXPECT_EQ(f.status, 1) << c.said;
        EXPECT_NE(f.err.find(c.said), std::string::npos) << f.err;
    }
    SmdWriter twice;
    twice.column("n", format::kTypeNumber, 8);
    twice.record({W::number(1)});
    twice.record({W::number(1)});
    EXPECT_NE(runSmdcat({"--sqlite", db, "--pk", "n", dir.put("twice.smd", twice)})
                  .err.find("UNIQUE constraint failed: twice.n"),
              std::string::npos);
    // An existing table keeps its own key: appending the rows again breaks it.
    const Outcome again = runSmdcat({"--sqlite", db, "--append", "--no-ledger", "--pk", "n", file});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(Db(db).tables(), (std::vector<std::string>{"other", "t"}));
    EXPECT_EQ(Db(db).query("SELECT count(*) FROM t"), Rows{{"int:3"}});

    // The SQL text makes the same table in the sqlite3 shell's database.
    const Outcome sql = runSmdcat({"--format", "sql", "--pk", "n", "--index", "s", file});
    ASSERT_EQ(sql.status, 0);
    const std::string textDb = dir / "text.db";
    Db(textDb).exec(sql.out);
    EXPECT_EQ(Db(textDb).query("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS "
                               "NOT NULL"),
              Rows{{"text:t_s_idx"}});
    EXPECT_EQ(Db(textDb).query("SELECT count(*) FROM t"), Rows{{"int:3"}});
    EXPECT_NE(sql.out.find(",\n  PRIMARY KEY (\"n\")\n) WITHOUT ROWID;\n"), std::string::npos)
        << sql.out;
}

TEST_F(Designed, CastGivesTheMadeTableTheOwnersTypes) {
    const std::string file = dir.put("t.smd", numbered(1, 2));
    const Outcome ddl = runSmdcat({"--ddl", "--dialect", "postgresql", "--cast", "N=numeric(10,2)",
                                   "--cast", "s=varchar(8)", file});
    EXPECT_EQ(ddl.status, 0);
    EXPECT_EQ(ddl.out, "CREATE TABLE \"t\" (\n  \"n\" numeric(10,2),\n  \"s\" varchar(8)\n);\n");

    const std::string db = dir / "t.db";
    EXPECT_EQ(runSmdcat({"--sqlite", db, "--cast", "n=NUMERIC", file}).status, 0);
    EXPECT_EQ(Db(db).columns("t"), (std::vector<std::string>{"n NUMERIC", "s TEXT"}));
    // Appending with the same --cast: the column takes what SQLite takes.
    EXPECT_EQ(runSmdcat({"--sqlite", db, "--append", "--cast", "n=NUMERIC", file}).status, 0);
    EXPECT_EQ(Db(db).rows("t").size(), 4u);

    const Outcome unknown = runSmdcat({"--sqlite", db, "--cast", "x=INT", "--table", "u", file});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err,
              "smdcat: " + file + ": not imported: --cast x=...: the file has no column \"x\"\n");
    // Each of these options takes one word: the files after it stay files.
    const std::string other = dir.put("u.smd", numbered(1, 2));
    const Outcome two = runSmdcat({"--sqlite", dir / "two.db", "--cast", "n=NUMERIC", "--index",
                                   "s", "--pk", "n", "--after", "SELECT 1", file, other});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(Db(dir / "two.db").tables(), (std::vector<std::string>{"t", "u"}));
    EXPECT_EQ(runSmdcat({"--sqlite", db, "--cast", "n", file}).status, 2);
    EXPECT_EQ(runSmdcat({"--cast", "n=INT", file}).status, 2);
}

}  // namespace
