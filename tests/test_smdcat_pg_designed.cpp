// SPDX-License-Identifier: MIT
// smdcat --postgres into a schema the database owner designs, on the private
// loopback server: --truncate keeps the table (its view, index and grant)
// and empties it in the file's transaction; --before and --after run there,
// and nothing of theirs may end it; --cast gives a made table the owner's
// types (the rows then go as text, which the server casts); --pk and --index
// come after the rows; --db-schema puts tables, ledger and locks in one
// schema, made by --create-schema. Each failure leaves the database as it
// was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pg_test_support.h"
#include "sql_test_support.h"

namespace {

using namespace sqltest;
using Lines = std::vector<std::string>;
using smdtest::BackgroundSmdcat;

// Gives each test an empty public schema on the private server and a temporary directory for its
// .smd files. A test writes a file with put(), runs smdcat on it with load(), and then judges the
// result by asking the server through query(), not by smdcat's exit status alone. What a test
// makes outside the schemas public and legacy it has to drop itself, because SetUp clears only
// those two and the role reader.
class PgDesigned : public ServerSuite<true> {
  protected:
    // The base class goes first, since ready() and server() are its own. A role belongs to the
    // whole server and survives the drop of a schema, so reader is dropped by name. It comes last
    // because the server refuses to drop a role that still holds a grant, and the grants on tables
    // in public go with that schema.
    void SetUp() override {
        ServerSuite::SetUp();
        if (!ready()) return;
        server().query(
            "DROP SCHEMA public CASCADE; CREATE SCHEMA public; DROP SCHEMA IF EXISTS legacy "
            "CASCADE; DROP ROLE IF EXISTS reader");
    }
    // Takes the arguments by value, so putting the connection in front changes only the copy.
    // Tests that need another role, or no server at all, call runSmdcat directly.
    Outcome load(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--postgres", server().conninfo()});
        return runSmdcat(args);
    }
    // Gives one string for each row, with the columns joined by commas: a row of n = 7 and s =
    // 'r7' reads "7,r7".
    Lines query(const std::string& sql) const { return server().query(sql); }
    // The file is called t.smd in whatever directory, and the table takes its name from the file.
    // Files put into "a" and "b" thus hold different rows but both load into table t.
    std::string put(const std::string& dirName, const SmdWriter& w) const {
        fs::create_directories(dir / dirName);
        return dir.put(dirName + "/t.smd", w);
    }
    TempDir dir;
};

// Hangs a view, an index and a grant on the table before loading again. A drop and a new CREATE
// TABLE would lose them or be refused for the view's sake, so finding them afterwards shows that
// the table itself stayed.
TEST_F(PgDesigned, TruncateKeepsTheTableAndTheSqlAroundTheRowsRunsInItsTransaction) {
    const std::string first = put("a", numbered(1, 3));
    ASSERT_EQ(load({first}).status, 0);
    query(
        "CREATE VIEW v AS SELECT n FROM t; CREATE INDEX t_s ON t (s); CREATE ROLE reader; GRANT "
        "SELECT ON t TO reader; CREATE TABLE loads (at text)");
    const std::string second = put("b", numbered(7, 8));
    for (const std::string format : {"binary", "text"}) {
        // SET LOCAL lasts only until its transaction ends. The --after statement can therefore
        // read 8MB only if it runs in the same transaction as the --before statement, with the
        // rows between them.
        const Outcome r =
            load({"--copy-format", format, "--truncate", "--before", "SET LOCAL work_mem = '8MB'",
                  "--after", "INSERT INTO loads VALUES (current_setting('work_mem'))", "--after",
                  "COMMENT ON TABLE t IS 'loaded'", second});
        EXPECT_EQ(r.status, 0) << r.err;
        // The view is bound to the table it was created on, not to the name t. Joining the two
        // gives rows 7 and 8 only if both still mean the same table, and the absence of 1 to 3
        // shows that it was emptied first.
        EXPECT_EQ(query("SELECT n, s FROM v JOIN t USING (n) ORDER BY n"), (Lines{"7,r7", "8,r8"}));
    }
    EXPECT_EQ(query("SELECT indexname FROM pg_indexes WHERE tablename = 't'"), Lines{"t_s"});
    EXPECT_EQ(query("SELECT has_table_privilege('reader', 't', 'SELECT')"), Lines{"t"});
    EXPECT_EQ(query("SELECT obj_description('t'::regclass)"), Lines{"loaded"});
    // One row for each copy format, since loads is not the table being truncated.
    EXPECT_EQ(query("SELECT at FROM loads"), (Lines{"8MB", "8MB"}));

    // Whatever fails, the table keeps its rows: the server's refusal, SQL
    // that would end the transaction or take rows from smdcat, a damaged file.
    fs::create_directories(dir / "cut");
    const std::string cut = dir.put("cut/t.smd", truncatedAfter(numbered(1, 7), 3));
    // The arguments follow --truncate. Status 1 is for a load that was tried and failed, status 2
    // for a command line that is refused before that. The text is looked for anywhere in the error
    // output, so a case may give only the part that matters.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    // A COMMIT at the start of the SQL is refused by smdcat itself, even behind blanks, a comment
    // or empty statements and in either letter case. One that stands later, as in "SELECT 1;
    // COMMIT" or inside a DO block, is left to the server's refusal. The case with two --after
    // options ends with 2 and not with the 1 of a division by zero, so the check comes before any
    // of the SQL runs.
    const std::vector<Case> cases{
        {{"--after", "INSERT INTO nowhere VALUES (1)", first},
         1,
         "not loaded: --after INSERT INTO nowhere VALUES (1): relation \"nowhere\" does not "
         "exist\n"},
        {{"--before", "SELECT 1/0", first}, 1, "--before SELECT 1/0: division by zero\n"},
        {{"--before", "SET client_encoding = 'LATIN1'", first},
         1,
         "--before set client_encoding to LATIN1: smdcat sends the rows as UTF-8"},
        {{"--after", "SELECT 1; COMMIT", first},
         1,
         "--after SELECT 1; COMMIT: cannot insert multiple commands into a prepared statement\n"},
        {{"--after", "DO $$BEGIN COMMIT; END$$", first}, 1, "invalid transaction termination"},
        {{"--after", "COPY loads FROM STDIN", first},
         1,
         "smdcat sends no rows to a COPY of --before or --after"},
        {{"--after", " /* done */ commit", first},
         2,
         "smdcat: --after  /* done */ commit: BEGIN, COMMIT and ROLLBACK would end the file's "
         "transaction"},
        {{"--before", "rollback work", first}, 2, "would end the file's transaction"},
        {{"--after", "; ;COMMIT AND CHAIN", "--after", "SELECT 1/0", first},
         2,
         "would end the file's transaction"},
        {{"--replace", first}, 2, "--truncate keeps the table and empties it"},
        {{cut}, 1, "not loaded"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--truncate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = load(args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // The files of these cases start at record 1, while the table holds 7 and 8. A truncation
        // that was not undone, or rows that slipped in, would show here at once.
        EXPECT_EQ(query("SELECT n FROM t ORDER BY n"), (Lines{"7", "8"})) << c.args[1];
    }
    // A COPY to standard output is read and dropped, a savepoint stays in
    // the transaction, and the load goes on.
    EXPECT_EQ(load({"--truncate", "--after", "COPY loads TO STDOUT", "--after", "SAVEPOINT s",
                    "--after", "DELETE FROM loads", "--after", "ROLLBACK TO SAVEPOINT s", first})
                  .status,
              0);
    // The two rows in loads were deleted after the savepoint and came back with the rollback to
    // it. ROLLBACK TO SAVEPOINT is let through although it begins with ROLLBACK, since it leaves
    // the transaction open.
    EXPECT_EQ(query("SELECT count(*) FROM loads"), Lines{"2"});
    EXPECT_EQ(query("SELECT count(*) FROM t"), Lines{"3"});
}

// The SQL around each file runs in a session as smdcat opened it, whatever
// the SQL of the file before on the connection left there: a later file's
// rows must not depend on which connection (-j) it got.
TEST_F(PgDesigned, WhatTheSqlLeavesInTheSessionIsOfItsFileAlone) {
    SmdWriter w;
    w.column("s", format::kTypeText, 8);
    // The byte 0x81 is expected back as u with umlaut, a letter that takes two bytes in UTF-8. If
    // LATIN1 stayed set from the file before, the server would read those two bytes as two
    // letters. The escape ends before the n, which is no hex digit.
    w.record({W::text("M\x81nchen")});
    fs::create_directories(dir / "a");
    const std::string first = dir.put("a/x.smd", w), second = dir.put("a/y.smd", w);
    query("CREATE TABLE seen (lock_timeout text, role text); CREATE ROLE reader");
    // With -j 1 both files go over one connection, one after the other. Each leftover would harm
    // the second file in its own way: the temporary table and the prepared statement would exist
    // already, the role reader may not insert into seen, and lock_timeout would read 0. Both files
    // must succeed for the status to be 0.
    const Outcome r = load(
        {"-j", "1", "--lock-timeout", "3", "--before", "CREATE TEMP TABLE mine (n int)", "--before",
         "INSERT INTO seen VALUES (current_setting('lock_timeout'), "
         "current_user)",
         "--after", "SET client_encoding = 'LATIN1'", "--after", "SET lock_timeout = 0", "--after",
         "PREPARE p AS SELECT 1", "--after", "SET ROLE reader", first, second});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(query("SELECT s FROM x UNION ALL SELECT s FROM y"),
              (Lines{"M\u00fcnchen", "M\u00fcnchen"}));
    // The values are read in --before, so the second row shows the session as the second file
    // finds it: the 3 seconds of --lock-timeout and the user of the connection, not the 0 and
    // reader set after the first file.
    EXPECT_EQ(query("SELECT * FROM seen"), (Lines{"3s,postgres", "3s,postgres"}));
}

TEST_F(PgDesigned, CastGivesTheMadeTableTheOwnersTypesWhichTheServerChecks) {
    SmdWriter w;
    // The file spells the columns "Amount" and "code", the casts below "amount" and "CODE", so a
    // cast has to find its column whatever the case of the letters.
    w.column("Amount", format::kTypeNumber, 8).column("code", format::kTypeText, 8);
    w.record({W::number(12.5), W::text("ab")});
    w.record({W::number(-3), W::null()});
    const std::string file = put("a", w);
    for (const std::string format : {"binary", "text"}) {
        const Outcome r = load({"--copy-format", format, "--replace", "--cast",
                                "amount=numeric(10,2)", "--cast", "CODE=varchar(4)", file});
        EXPECT_EQ(r.status, 0) << r.err;
        // The type modifier carries the precision and the length, so format_type gives
        // "numeric(10,2)" and not just "numeric". System columns have negative numbers, which
        // attnum > 0 leaves out.
        EXPECT_EQ(query("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid "
                        "= 't'::regclass AND attnum > 0 ORDER BY attnum"),
                  (Lines{"numeric(10,2)", "character varying(4)"}));
        // The scale of 2 turns -3 into -3.00 and 12.5 into 12.50, which shows that the server
        // stored them as numeric. The coalesce makes a null visible, so that it can't pass for an
        // empty text.
        EXPECT_EQ(query("SELECT amount, coalesce(code, 'null') FROM t ORDER BY 1"),
                  (Lines{"-3.00,null", "12.50,ab"}));
    }
    // A cast to our own type keeps the binary rows; --append into the table
    // with the same casts goes through the server's casts.
    EXPECT_EQ(
        load({"--append", "--cast", "amount=numeric(10,2)", "--cast", "code=text", file}).status,
        0);
    // The last --replace of the loop left two rows, and the append adds the same two again.
    EXPECT_EQ(query("SELECT count(*) FROM t"), Lines{"4"});

    // These fail with status 1, not 2, because it takes the file or the server to find them out:
    // "ab" is too long for varchar(1), the type is unknown to the server, or the file lacks the
    // column. The type "integer) --" tries to close the column list early and turn the rest of the
    // statement into a comment.
    const struct {
        std::vector<std::string> casts;
        std::string said;
    } refused[] = {
        {{"--cast", "code=varchar(1)"}, "value too long for type character varying(1)"},
        {{"--cast", "amount=nosuchtype"}, "type \"nosuchtype\" does not exist"},
        {{"--cast", "amount=integer) --"}, "not loaded"},
        {{"--cast", "missing=int"}, "--cast missing=...: the file has no column \"missing\""},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args{"--replace"};
        args.insert(args.end(), c.casts.begin(), c.casts.end());
        args.push_back(file);
        const Outcome r = load(args);
        EXPECT_EQ(r.status, 1) << c.casts[1];
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // The load asked for --replace, yet the old table with its four rows is still there, so
        // the failure also undid the replacement.
        EXPECT_EQ(query("SELECT count(*) FROM t"), Lines{"4"}) << c.casts[1];
    }
}

TEST_F(PgDesigned, KeysAndIndexesComeAfterTheRowsAndADuplicateFailsTheFile) {
    SmdWriter w;
    const std::string longName(21, 'c');  // names hold at most 22 characters
    // The two long names agree in their first 21 characters and differ only in the last. An index
    // name made by cutting them short would be the same for both.
    w.column("id", format::kTypeNumber, 8)
        .column("part", format::kTypeText, 8)
        .column(longName + "1", format::kTypeText, 8)
        .column(longName + "2", format::kTypeText, 8);
    for (int i = 1; i <= 3; ++i) {
        w.record({W::number(i), W::text("p"), W::text("x"), W::text("y")});
    }
    // PostgreSQL keeps 63 bytes of a name, so the table's name already fills the limit. Anything
    // added to it for a key or an index has to push out some of it, and the results must still
    // differ from each other.
    const std::string table(63, 't');
    const std::string file = put("a", w);
    const Outcome r = load({"--table", table, "--pk", "ID", "--pk", "part", "--index",
                            longName + "1", "--index", longName + "2", "--index", "part", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // Four names: one for the primary key over both of its columns, and one for each of the three
    // --index options.
    EXPECT_EQ(query("SELECT count(DISTINCT indexname) FROM pg_indexes WHERE schemaname = "
                    "'public'"),
              Lines{"4"});
    // The server backs a primary key with a unique index, while those of --index are plain ones,
    // so exactly one definition matches.
    const Lines key = query(
        "SELECT indexdef FROM pg_indexes WHERE schemaname = 'public' AND indexdef LIKE 'CREATE "
        "UNIQUE%'");
    ASSERT_EQ(key.size(), 1u);
    // The columns stand in the order of the --pk options, and "ID" has found the column id.
    EXPECT_NE(key[0].find("(id, part)"), std::string::npos) << key[0];
    // A later load into the table keeps its key (and adds none).
    const Outcome again = load({"--table", table, "--append", "--no-ledger", "--pk", "id", file});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("duplicate key value violates unique constraint"), std::string::npos)
        << again.err;
    // The second load gave only --pk id, but the server names both columns, which shows that the
    // key from the first load is the one in force.
    EXPECT_NE(again.err.find("; Key (id, part)=(1, p) already exists."), std::string::npos)
        << again.err;
    EXPECT_EQ(query("SELECT count(*) FROM " + table), Lines{"3"});

    // A duplicate key or a null in it fails the file, which leaves no table.
    SmdWriter dup;
    dup.column("id", format::kTypeNumber, 8).column("s", format::kTypeText, 8);
    // One pair of records serves both failures: the id 1 comes twice, and s is null in the second
    // record.
    dup.record({W::number(1), W::text("a")});
    dup.record({W::number(1), W::null()});
    const std::string twice = put("b", dup);
    for (const std::string format : {"binary", "text"}) {
        const Outcome d = load({"--copy-format", format, "--pk", "id", twice});
        EXPECT_EQ(d.status, 1);
        // The message is about building the index, not about inserting a row. The rows were
        // therefore all in the table before the key was added.
        EXPECT_NE(d.err.find("could not create unique index \"t_pkey\"; Key (id)=(1) is "
                             "duplicated."),
                  std::string::npos)
            << d.err;
        const Outcome n = load({"--copy-format", format, "--pk", "s", twice});
        EXPECT_NE(n.err.find("contains null values"), std::string::npos) << n.err;
        EXPECT_EQ(query("SELECT count(*) FROM pg_tables WHERE tablename = 't'"), Lines{"0"});
    }
    EXPECT_EQ(load({"--index", "nope", twice}).err,
              "smdcat: " + twice + ": not loaded: --index nope: the file has no column \"nope\"\n");
}

// Goes from a schema that is missing, through several runs that make it at once, to one that
// exists but that the role could not have made. In between it checks that a table of the same name
// in public is neither written to nor mistaken for the one in the schema.
TEST_F(PgDesigned, DbSchemaHoldsTheTablesTheLedgerAndTheLocks) {
    const std::string file = put("a", numbered(1, 2));
    const Outcome missing = load({"--db-schema", "legacy", file});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "smdcat: " + file +
                               ": not loaded: cannot make the table: schema \"legacy\" does not "
                               "exist (--create-schema makes it)\n");
    // A dry run says so too, and so does the ledger's.
    for (const std::string extra : {"--dry-run", "--append"}) {
        const Outcome r = load({extra, "--db-schema", "legacy", file});
        EXPECT_EQ(r.status, 1) << extra;
        // Both outputs are searched together, so the test does not depend on which of them carries
        // the message.
        EXPECT_NE(
            (r.out + r.err).find("schema \"legacy\" does not exist (--create-schema makes it)"),
            std::string::npos)
            << extra << r.out << r.err;
    }

    // Several runs make the schema at once; each file goes in once, with the
    // ledger beside the table.
    query("CREATE TABLE public.t (other text)");
    // The four runs get the same file and the same table. Each must end with 0, so the ones that
    // come late have to skip the file rather than fail on the schema, the table or the key n that
    // is already there.
    std::vector<std::unique_ptr<BackgroundSmdcat>> runs;
    for (int i = 0; i < 4; ++i) {
        runs.push_back(std::make_unique<BackgroundSmdcat>(
            dir,
            std::vector<std::string>{"--postgres", server().conninfo(), "--db-schema", "legacy",
                                     "--create-schema", "--append", "--skip-existing", "--pk", "n",
                                     file},
            "run" + std::to_string(i)));
    }
    for (auto& run : runs) {
        const Outcome r = run->wait();
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(query("SELECT tablename FROM pg_tables WHERE schemaname = 'legacy' ORDER BY 1"),
              (Lines{"smdcat_loads", "t"}));
    // Two rows, not eight: one run loaded the file and the other three did not repeat it.
    EXPECT_EQ(query("SELECT n, s FROM legacy.t ORDER BY n"), (Lines{"1,r1", "2,r2"}));
    EXPECT_EQ(query("SELECT indexname FROM pg_indexes WHERE schemaname = 'legacy' AND tablename "
                    "= 't'"),
              Lines{"t_pkey"});
    // This table has the same name but another column. It stays empty only if the runs name the
    // schema and do not leave the choice to the search path.
    EXPECT_EQ(query("SELECT count(*) FROM public.t"), Lines{"0"});
    // --skip-existing looks in the schema: public.t is not legacy.t.
    const std::string manifest = dir / "run.json";
    const Outcome again =
        load({"--db-schema", "legacy", "--skip-existing", "--manifest", manifest, file});
    EXPECT_EQ(again.status, 0) << again.err;
    const std::string written = readFile(manifest);
    EXPECT_NE(written.find("\"destination\": \"legacy.t\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"status\": \"skipped\""), std::string::npos) << written;
    // The file is in the schema already, but as table t. For --skip-existing the destination
    // counts, so table u is still made and filled.
    EXPECT_EQ(load({"--skip-existing", "--table", "u", "--db-schema", "legacy", file}).status, 0);
    EXPECT_EQ(query("SELECT count(*) FROM legacy.u"), Lines{"2"});

    // A dry run shows the schema, the key and the SQL around the rows in
    // the order the load runs them, and makes nothing.
    const Outcome dry = load({"--dry-run", "--db-schema", "fresh", "--create-schema", "--pk", "n",
                              "--before", "SELECT 1", "--after", "SELECT 2", file});
    EXPECT_EQ(dry.status, 0) << dry.err;
    // Each search starts where the step before was found, so the steps must appear in this order
    // and not merely somewhere. Once one is missing, the position is npos and the later steps are
    // reported too.
    size_t at = 0;
    for (const std::string step :
         {"CREATE SCHEMA IF NOT EXISTS \"fresh\"", "SELECT 1", "CREATE TABLE \"fresh\".\"t\"",
          "COPY \"fresh\".\"t\"", "ALTER TABLE \"fresh\".\"t\" ADD PRIMARY KEY (\"n\")", "SELECT 2",
          "COMMIT"}) {
        at = dry.out.find(step, at);
        EXPECT_NE(at, std::string::npos) << step << " in " << dry.out;
    }
    EXPECT_EQ(query("SELECT count(*) FROM pg_namespace WHERE nspname = 'fresh'"), Lines{"0"});

    // Names that need quotes, and a schema that a failed file made is gone.
    EXPECT_EQ(load({"--db-schema", "Odd \"s\"", "--create-schema", file}).status, 0);
    // A quote inside a quoted name is written twice in SQL, so the schema here is the one called
    // Odd "s".
    EXPECT_EQ(query("SELECT count(*) FROM \"Odd \"\"s\"\"\".t"), Lines{"2"});
    // The schema is made in the transaction of the file, so the failing --after takes it away
    // again along with the table.
    EXPECT_EQ(
        load({"--db-schema", "gone", "--create-schema", "--after", "SELECT 1/0", file}).status, 1);
    EXPECT_EQ(query("SELECT count(*) FROM pg_namespace WHERE nspname = 'gone'"), Lines{"0"});
    // SetUp knows nothing of this schema, and the server outlives the test.
    query("DROP SCHEMA \"Odd \"\"s\"\"\" CASCADE");

    // A role that may make tables in the schema but no schemas: the schema
    // is there, so --create-schema has nothing to make (the ledger's either).
    const std::string loader = server().roleWithLimit("loader", 4);
    query(
        "DROP SCHEMA IF EXISTS given CASCADE; CREATE SCHEMA given; GRANT USAGE, CREATE ON "
        "SCHEMA given TO loader");
    // The role has rights in the schema but none to create one in the database. The server checks
    // that right even for CREATE SCHEMA IF NOT EXISTS, so smdcat has to see that the schema is
    // there and not send the statement.
    const Outcome asLoader = runSmdcat({"--postgres", loader, "--db-schema", "given",
                                        "--create-schema", "--append", "--table", "mine", file});
    EXPECT_EQ(asLoader.status, 0) << asLoader.err;
    EXPECT_EQ(query("SELECT count(*) FROM given.mine"), Lines{"2"});
    query("DROP SCHEMA given CASCADE");
}

// Here smdcat only writes a script, without a connection, and psql runs it. The rows and indexes
// must come out as they do in a direct load.
TEST_F(PgDesigned, TheSqlTextTakesTheSchemaAndTheKeysIntoTheServer) {
    const std::string file = put("a", numbered(1, 3));
    for (const std::vector<std::string>& extra :
         std::vector<std::vector<std::string>>{{}, {"--inserts"}}) {
        // The schema is not dropped between the two rounds, so the script with --inserts meets the
        // table of the first one. It relies on --replace and on --create-schema accepting a schema
        // that exists.
        std::vector<std::string> args{"--format",  "sql",         "--dialect", "postgresql",
                                      "--pk",      "n",           "--index",   "s",
                                      "--replace", "--db-schema", "legacy",    "--create-schema"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(file);
        const Outcome sql = runSmdcat(args);
        ASSERT_EQ(sql.status, 0) << sql.err;
        const std::string script =
            dir.put("load.sql", std::vector<uint8_t>(sql.out.begin(), sql.out.end()));
        const Outcome psql = server().psql({"-f", script});
        EXPECT_EQ(psql.status, 0) << psql.err;
        EXPECT_EQ(query("SELECT n, s FROM legacy.t ORDER BY n"), (Lines{"1,r1", "2,r2", "3,r3"}));
        // One index for the key on n and one for --index s. The count would differ if the second
        // script had left old ones or lost one.
        EXPECT_EQ(query("SELECT count(*) FROM pg_indexes WHERE schemaname = 'legacy'"), Lines{"2"});
    }
}

TEST_F(PgDesigned, OptionsThatDoNotFitAreRefusedBeforeAnything) {
    const std::string file = put("a", numbered(1, 1));
    // Each command line is wrong in itself, so smdcat must end with status 2. The text is only a
    // part of the message, except in the first case, which gives it in full together with the
    // options to use instead.
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--postgres", "", "--table", "legacy.t", file},
         "smdcat: --table legacy.t: a table's name holds no schema; give --db-schema legacy "
         "--table t (and --create-schema to make the schema)\n"},
        {{"--format", "sql", "--dialect", "postgresql", "--table", "a.b", file}, "--db-schema a"},
        {{"--sqlite", dir / "x.db", "--db-schema", "s", file}, "--db-schema is for --postgres"},
        {{"--format", "sql", "--db-schema", "s", file}, "--db-schema is for --postgres"},
        {{"--postgres", "", "--create-schema", file}, "--create-schema makes the --db-schema"},
        {{"--postgres", "", "--db-schema", "", file}, "--db-schema needs a name"},
        {{"--postgres", "", "--db-schema", "pg_temp", file}, "gone when the load ends"},
        {{"--pk", "n", file}, "--pk and --index are for --sqlite"},
        {{"--format", "sql", "--dialect", "mysql", "--index", "n", file}, "MySQL commits"},
        {{"--postgres", "", "--cast", "n=int); COMMIT; DROP TABLE x; CREATE TABLE y (a int", file},
         "a TYPE holds no semicolon"},
    };
    for (const auto& c : cases) {
        const Outcome r = runSmdcat(c.args);
        EXPECT_EQ(r.status, 2) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // SetUp left the schema empty, so any table found here would come from a command line that
    // should have been refused.
    EXPECT_EQ(query("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), Lines{"0"});
}

}  // namespace
