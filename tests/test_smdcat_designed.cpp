// SPDX-License-Identifier: MIT
// Loading into tables the database owner keeps: --truncate empties a table
// and fills it in the file's transaction, keeping its views, indexes and
// grants; --before and --after run SQL in that transaction; a failure of any
// of it leaves the table as it was; --cast gives a made table's column the
// owner's type, which the server checks. Into real SQLite files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    EXPECT_EQ(runSmdcat({"--sqlite", db, "--cast", "n", file}).status, 2);
    EXPECT_EQ(runSmdcat({"--cast", "n=INT", file}).status, 2);
}

}  // namespace
