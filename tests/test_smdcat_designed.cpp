// SPDX-License-Identifier: MIT
// Loading into tables the database owner keeps: --truncate empties a table
// and fills it in the file's transaction, keeping its views, indexes and
// grants; --before and --after run SQL in that transaction; a failure of any
// of it leaves the table as it was; --cast gives a made table's column the
// owner's type, which the server checks. Into real SQLite files and the private
// PostgreSQL server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pg_test_support.h"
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

using PgDesigned = ServerSuite<true>;

TEST_F(PgDesigned, TruncateKeepsViewsAndGrantsAndTheSqlAroundTheRowsIsInTheTransaction) {
    if (!ready()) return;
    TempDir dir;
    const std::string file = dir.put("kept.smd", numbered(1, 3));
    server().query("DROP VIEW IF EXISTS kept_view; DROP TABLE IF EXISTS kept, kept_log");
    server().query("DROP ROLE IF EXISTS kept_reader; CREATE ROLE kept_reader");
    ASSERT_EQ(runSmdcat({"--postgres", server().conninfo(), file}).status, 0);
    server().query(
        "CREATE VIEW kept_view AS SELECT n FROM kept; GRANT SELECT ON kept TO "
        "kept_reader; CREATE TABLE kept_log (what text)");
    const std::string again = dir / "again/kept.smd";
    fs::create_directory(dir / "again");
    fs::copy_file(dir.put("x.smd", numbered(5, 6)), again);
    const Outcome r = runSmdcat({"--postgres", server().conninfo(), "--truncate", "--after",
                                 "COMMENT ON TABLE kept IS 'from kept.smd'", "--after",
                                 "INSERT INTO kept_log VALUES ('loaded')", again});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server().query("SELECT n FROM kept_view ORDER BY n"),
              (std::vector<std::string>{"5", "6"}));
    EXPECT_EQ(server().query("SELECT has_table_privilege('kept_reader', 'kept', 'SELECT')"),
              std::vector<std::string>{"t"});
    EXPECT_EQ(server().query("SELECT obj_description('kept'::regclass)"),
              std::vector<std::string>{"from kept.smd"});

    // --before that fails: nothing of the file, the table as it was.
    const Outcome failed = runSmdcat(
        {"--postgres", server().conninfo(), "--truncate", "--before", "SELECT nope", file});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("--before SELECT nope: column \"nope\" does not exist"),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(server().query("SELECT count(*) FROM kept"), std::vector<std::string>{"2"});
    EXPECT_EQ(server().query("SELECT count(*) FROM kept_log"), std::vector<std::string>{"1"});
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

TEST_F(PgDesigned, CastTypesAreTheServersToCheckAndARefusedRowIsSetAside) {
    if (!ready()) return;
    TempDir dir;
    SmdWriter w;
    w.column("amount", format::kTypeNumber, 8).column("day", format::kTypeDate, 10);
    w.record({W::number(12.345), W::date(45000)})
        .record({W::number(1e21), W::date(45001)})
        .record({W::number(-3), W::date(45002)});
    const std::string file = dir.put("priced.smd", w);
    server().query("DROP TABLE IF EXISTS priced");
    const Outcome r =
        runSmdcat({"--postgres", server().conninfo(), "--cast", "amount=numeric(10,2)", "--cast",
                   "day=timestamp", "--on-error", "rows", "--reject", dir / "rejects", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(server().query("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE "
                             "attrelid = 'priced'::regclass AND attnum > 0 ORDER BY attnum"),
              (std::vector<std::string>{"numeric(10,2)", "timestamp without time zone"}));
    EXPECT_EQ(server().query("SELECT amount, day FROM priced ORDER BY day"),
              (std::vector<std::string>{"12.35,2023-03-16 00:00:00", "-3.00,2023-03-18 00:00:00"}));
    const std::string log = readFile(dir / "rejects/priced.reject.log");
    EXPECT_EQ(log.substr(0, log.find(':')), "record 2");
    EXPECT_NE(log.find("numeric field overflow"), std::string::npos) << log;
}

}  // namespace
