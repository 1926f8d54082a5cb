// SPDX-License-Identifier: MIT
// --dry-run: what a run would do with each file, said on standard output and
// written nowhere. Into real SQLite files (byte for byte unchanged, a missing
// one not made, no journal or log beside it), into the private PostgreSQL
// server (nothing made, no lock, no DDL that an event trigger could see) and
// for -o (no directory, no file); the refusals are the load's own sentences.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "pg_test_support.h"
#include "sql_test_support.h"

namespace {

using namespace sqltest;

// The names in a directory, hidden ones too.
std::set<std::string> namesIn(const fs::path& dir) {
    // A set puts the names in order whatever the order of the directory walk, so two listings
    // compare with ==. The walk does not enter subdirectories: what changes inside one goes unseen
    // here.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The sentence of a failed load's message "smdcat: FILE: not imported: ...".
std::string refusalOf(const Outcome& load, const std::string& done) {
    // The word in done differs by target: the tests pass "imported" for a SQLite load and "loaded"
    // for a PostgreSQL one. With "imported", the error "smdcat: t.smd: not imported: X" gives "X".
    const std::string mark = ": not " + done + ": ";
    const size_t at = load.err.find(mark);
    // Without the mark the result is a text that no account holds, so the caller's comparison
    // fails and shows the load's real error.
    if (at == std::string::npos) return "no refusal in: " + load.err;
    const std::string rest = load.err.substr(at + mark.size());
    // Only the first line counts. If there is no newline, find gives npos and substr keeps the
    // whole rest.
    return rest.substr(0, rest.find('\n'));
}

// Adds nothing to its base; it gives the tests without a server a suite name of their own.
class DryRun : public SmdcatSqlite {};

// The setup makes one table that the first file collides with and one that lacks its columns, then
// takes a snapshot of the database and the directory. The dry runs that follow are all held
// against that one snapshot.
TEST_F(DryRun, SaysWhatBecomesOfEachFileAndLeavesTheDatabaseByteForByte) {
    const std::string db = dir / "shop.db";
    const std::string t = dir.put("t.smd", numbered(1, 3));
    // A real load, so that the dry runs find table "t" there. Nothing below means anything without
    // it, hence ASSERT.
    ASSERT_EQ(runSmdcat({"--sqlite", db, t}).status, 0);
    // The Db is a temporary and is destroyed at the end of this statement, before the snapshot is
    // read.
    Db(db).exec("CREATE TABLE other (a TEXT)");
    const std::string u = dir.put("u.smd", numbered(1, 2));
    // Both snapshots come after the last step of the setup, u.smd included; a file put later would
    // look like something the dry run had made.
    const std::string before = readFile(db);
    const std::set<std::string> names = namesIn(dir.path());

    // The first file is refused and the second is fine: by default the account goes on to the
    // second, yet the status is 1 for the whole run.
    const Outcome r = runSmdcat({"--dry-run", "--sqlite", db, t, u});
    EXPECT_EQ(r.status, 1);
    // The whole output is compared, so an extra line or another order fails too. A refused file
    // has no statements under its line; one that would load shows them from BEGIN to COMMIT.
    EXPECT_EQ(r.out, t + ": refused: table \"t\" already exists in " + db +
                         " (--replace replaces it)\n" + u +
                         ": create table \"u\" (2 rows)\n"
                         "    BEGIN IMMEDIATE;\n"
                         "    CREATE TABLE main.\"u\" (\"n\" INTEGER, \"s\" TEXT);\n"
                         "    -- 2 rows into main.\"u\"\n"
                         "    COMMIT;\n"
                         "dry run: 1 of 2 files would fail or be refused; nothing was written\n");
    // The refusal belongs to the account on standard output, so standard error stays empty even
    // with status 1.
    EXPECT_EQ(r.err, "");
    // --on-error stop: the run would end at the first file.
    const Outcome stop = runSmdcat({"--dry-run", "--sqlite", db, "--on-error", "stop", t, u});
    EXPECT_EQ(stop.status, 1);
    // The same two files as before: u.smd, which got its statements above, is now only named as
    // skipped because the refusal of t.smd comes first.
    EXPECT_NE(stop.out.find(u + ": skip: not reached: the run would stop before it\n"),
              std::string::npos)
        << stop.out;

    struct Case {
        // Put between the database and the file on the command line. The first one labels a failed
        // check, so the list must not be empty.
        std::vector<std::string> options;
        int status;
        std::string out;  // what the account of t.smd holds
    };
    // Three cases name the table "fresh". That works only because no dry run makes it: had the
    // --cast case created it, the --limit case would be refused instead of saying "create table".
    // With --limit 1 the count is that of the rows to be loaded, 1 of the file's 3.
    const std::vector<Case> cases = {
        {{"--append", "--no-ledger"}, 0, ": append 3 rows to table \"t\"\n    BEGIN IMMEDIATE;\n"},
        {{"--replace", "--before", "SELECT 1", "--after", "SELECT 2"},
         0,
         ": replace table \"t\" (3 rows)\n    BEGIN IMMEDIATE;\n    SELECT 1;\n"
         "    DROP TABLE main.\"t\";\n    CREATE TABLE main.\"t\" (\"n\" INTEGER, \"s\" TEXT);\n"
         "    -- 3 rows into main.\"t\"\n    SELECT 2;\n    COMMIT;\n"},
        {{"--truncate"},
         0,
         ": empty table \"t\" and fill it (3 rows)\n    BEGIN IMMEDIATE;\n"
         "    DELETE FROM main.\"t\";\n"},
        {{"--cast", "n=NUMERIC", "--table", "fresh"},
         0,
         "    CREATE TABLE main.\"fresh\" (\"n\" NUMERIC, \"s\" TEXT);\n"},
        {{"--limit", "1", "--table", "fresh"}, 0, ": create table \"fresh\" (1 row)\n"},
        {{"--append", "--table", "other"},
         1,
         ": refused: table \"other\" has no column \"n\", which the file has\n"},
        {{"--cast", "x=INT", "--table", "fresh"},
         1,
         ": refused: --cast x=...: the file has no column \"x\"\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--dry-run", "--sqlite", db};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(t);
        const Outcome dry = runSmdcat(args);
        EXPECT_EQ(dry.status, c.status) << c.options[0] << dry.err;
        // Only a part of the output is looked for, so each case can hold just the lines that its
        // options change.
        EXPECT_NE(dry.out.find(c.out), std::string::npos) << c.options[0] << "\n" << dry.out;
    }
    // Stands before the real load below, so that only dry runs lie between the snapshot and this
    // comparison.
    EXPECT_EQ(readFile(db), before);
    EXPECT_EQ(namesIn(dir.path()), names);  // no journal, no log

    // A refusal is the load's own sentence.
    const Outcome load = runSmdcat({"--sqlite", db, "--append", "--table", "other", t});
    EXPECT_EQ(load.status, 1);
    const Outcome dry = runSmdcat({"--dry-run", "--sqlite", db, "--append", "--table", "other", t});
    // The first line of the account must be the file, "refused" and the very words with which the
    // same arguments failed in the real load. The two texts are compared with each other, so a new
    // wording passes as long as both have it.
    EXPECT_EQ(dry.out.substr(0, dry.out.find('\n')),
              t + ": refused: " + refusalOf(load, "imported"));
}

// Two ways in which merely opening a database could leave a file behind: making the one that is
// missing, and making the log of one in WAL mode.
TEST_F(DryRun, MakesNoDatabaseAndNoLogBesideOne) {
    const std::string file = dir.put("t.smd", numbered(1, 3));
    const std::string missing = dir / "new.db";
    const Outcome r = runSmdcat({"--dry-run", "--sqlite", missing, file});
    EXPECT_EQ(r.status, 0) << r.err;
    // The note on the missing database comes before the account of the first file, and the status
    // stays 0, since a load would succeed.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              missing + ": no such database yet: the load would make it");
    EXPECT_NE(r.out.find(": create table \"t\" (3 rows)\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(missing));

    // A database in WAL mode: a read-only connection would make its log.
    const std::string wal = dir / "wal.db";
    ASSERT_EQ(runSmdcat({"--sqlite", wal, file}).status, 0);
    // SQLite keeps this mode in the database file itself, so it still holds for the dry run's
    // connection after this one is gone.
    Db(wal).exec("PRAGMA journal_mode = WAL");
    const std::string before = readFile(wal);
    const std::set<std::string> names = namesIn(dir.path());
    // The load above ran without --append, and the file is expected to be appended, not refused as
    // already loaded. In the ledger test below the first load has --append, and there the file is
    // known.
    const Outcome w = runSmdcat({"--dry-run", "--sqlite", wal, "--append", file});
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_NE(w.out.find(": append 3 rows to table \"t\""), std::string::npos) << w.out;
    EXPECT_EQ(namesIn(dir.path()), names);
    EXPECT_EQ(readFile(wal), before);
}

// Goes from one file alone to several for one table. The later runs depend on the load in the
// middle, which makes both the table and its ledger entry.
TEST_F(DryRun, DamagedFilesAndTheLedger) {
    const std::string db = dir / "shop.db";
    const std::string t = dir.put("t.smd", numbered(1, 3));
    const std::string cut = dir.put("cut.smd", truncatedAfter(numbered(1, 7), 3));
    const Outcome damaged = runSmdcat({"--dry-run", "--sqlite", db, cut});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.out.find(cut + ": fails: it is damaged: nothing of it would be loaded\n"),
              std::string::npos)
        << damaged.out;
    EXPECT_NE(damaged.err, "");  // the reading's own account of the damage

    // The ledger: a file it has is skipped with --skip-existing, refused without.
    ASSERT_EQ(runSmdcat({"--sqlite", db, "--append", t}).status, 0);
    const std::string before = readFile(db);
    const Outcome skip = runSmdcat({"--dry-run", "--sqlite", db, "--append", "--skip-existing", t});
    // A skipped file is no failure: the status is 0 and the summary counts it among those that go
    // as shown.
    EXPECT_EQ(skip.status, 0) << skip.err;
    EXPECT_EQ(skip.out, t + ": skip: already loaded\n"
                            "dry run: 1 file would go as shown; nothing was written\n");
    const Outcome refused = runSmdcat({"--dry-run", "--sqlite", db, "--append", t});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out.substr(0, refused.out.find('\n')),
              t + ": refused: already loaded (the ledger \"smdcat_loads\" says so; "
                  "--skip-existing skips it)");
    // Rows 4 and 5 make a file that the ledger does not have. It needs --table t, as its own name
    // would lead to a table "u".
    const std::string u = dir.put("u.smd", numbered(4, 5));
    const Outcome next = runSmdcat({"--dry-run", "--sqlite", db, "--append", "--table", "t", u});
    EXPECT_EQ(next.status, 0);
    EXPECT_NE(next.out.find("    -- record the file in the ledger\n"), std::string::npos);
    // Holds for the three dry runs since the snapshot: the skipped, the refused and the appended
    // file.
    EXPECT_EQ(readFile(db), before);

    // --table over several files: the first makes the table, the others append to it.
    const Outcome shared =
        runSmdcat({"--dry-run", "--sqlite", dir / "none.db", "--table", "all", t, u});
    EXPECT_EQ(shared.status, 0) << shared.err;
    EXPECT_NE(shared.out.find(t + ": create table \"all\" (3 rows)"), std::string::npos);
    EXPECT_NE(shared.out.find(u + ": append 2 rows to table \"all\""), std::string::npos);
    // The first and the last place of the text are the same, so it occurs no more than once; a
    // second CREATE for u.smd would set them apart.
    EXPECT_EQ(shared.out.find("CREATE TABLE"), shared.out.rfind("CREATE TABLE"));
    // With --replace the files after the first find the table that the first makes.
    const std::string old = dir / "old.db";
    Db(old).exec("CREATE TABLE \"all\" (x TEXT)");
    const Outcome replaced =
        runSmdcat({"--dry-run", "--sqlite", old, "--table", "all", "--replace", t, u});
    // The old table has only the column x, which neither file has. Appending u.smd is right only
    // against the table that t.smd would make, so the account must carry the planned table on and
    // not look at the old one again.
    EXPECT_EQ(replaced.status, 0) << replaced.out;
    EXPECT_NE(replaced.out.find(u + ": append 2 rows to table \"all\""), std::string::npos)
        << replaced.out;
    // ... and files whose columns differ are refused before any is read.
    SmdWriter w;
    // One text column x, against n and s in t.smd: enough to make the two files unfit for one
    // table.
    w.column("x", format::kTypeText, 8);
    w.record({W::text("a")});
    const std::string other = dir.put("other.smd", w);
    const Outcome differ =
        runSmdcat({"--dry-run", "--sqlite", dir / "none.db", "--table", "all", t, other});
    EXPECT_EQ(differ.status, 1);
    const std::vector<std::string> out = lines(differ.out);
    // Four lines: the missing database, the two files and the summary. ASSERT, because the checks
    // below index into them.
    ASSERT_EQ(out.size(), 4u) << differ.out;
    // t.smd has no fault of its own, but the table is refused as a whole, so it is not reached
    // even though it comes first.
    EXPECT_EQ(out[1], t + ": skip: not reached: the run would refuse its table first");
    // rfind from position 0 can match only at the start, so this asks whether the line begins with
    // the text; the words after it are left open.
    EXPECT_EQ(out[2].rfind(other + ": refused: the files of table \"all\" must have the same "
                                   "columns",
                           0),
              0u)
        << out[2];
    // Covers both runs that named this database, the one that would succeed and the one refused.
    EXPECT_FALSE(fs::exists(dir / "none.db"));
}

// Takes one directory through its states, missing, with a file to replace and with a read-only
// one, and then turns to SQL text, which needs no target on disk.
TEST_F(DryRun, OutputDirectoryAndSqlText) {
    const std::string t = dir.put("t.smd", numbered(1, 3));
    const std::string out = dir / "out";
    const Outcome r = runSmdcat({"--dry-run", "-o", out, t});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + ": no such directory yet: the run would make it\n" + t + ": write " +
                         out + "/t.csv (3 rows)\n" +
                         "dry run: 1 file would go as shown; nothing was written\n");
    EXPECT_FALSE(fs::exists(out));

    fs::create_directory(out);
    // The content "old" marks the file: it must still be there after all the runs into this
    // directory.
    writeFile(out + "/t.csv", "old");
    const Outcome there = runSmdcat({"--dry-run", "-o", out, t});
    EXPECT_NE(there.out.find(t + ": write " + out + "/t.csv in place of the file there (3 rows)"),
              std::string::npos)
        << there.out;
    // The permissions are replaced, not added to, so the owner can read the file but not write it.
    // The content check at the end of these runs still works.
    fs::permissions(out + "/t.csv", fs::perms::owner_read);
    const Outcome readOnly = runSmdcat({"--dry-run", "-o", out, t});
    EXPECT_EQ(readOnly.status, 1);
    EXPECT_NE(readOnly.out.find(t + ": refused: " + out +
                                "/t.csv: the file there is read-only; it is not replaced"),
              std::string::npos)
        << readOnly.out;
    const std::string cut = dir.put("cut.smd", truncatedAfter(numbered(1, 7), 3));
    const Outcome damaged = runSmdcat({"--dry-run", "-o", out, cut});
    EXPECT_EQ(damaged.status, 1);
    // A damaged file would not go to cut.csv: the account gives it the name with .partial, and the
    // status is 1.
    EXPECT_NE(damaged.out.find("would go to " + out + "/cut.csv.partial"), std::string::npos);
    // The only name is still t.csv, so neither cut.csv nor its .partial was made.
    EXPECT_EQ(namesIn(out), std::set<std::string>{"t.csv"});
    EXPECT_EQ(readFile(out + "/t.csv"), "old");

    // SQL text: the statements around the rows, as the text itself has them.
    const Outcome sql = runSmdcat({"--dry-run", "--format", "sql", "--replace", t});
    EXPECT_EQ(sql.status, 0) << sql.err;
    // SQL text has no database to look into, so the DROP has IF EXISTS, unlike the DROP for
    // --replace into SQLite above.
    EXPECT_EQ(sql.out, t + ": write SQL text to standard output (3 rows)\n"
                           "    BEGIN;\n"
                           "    DROP TABLE IF EXISTS \"t\";\n"
                           "    CREATE TABLE \"t\" (\n"
                           "      \"n\" INTEGER,\n"
                           "      \"s\" TEXT\n"
                           "    );\n"
                           "    COMMIT;\n"
                           "dry run: 1 file would go as shown; nothing was written\n");
    // One table over several files, the first damaged: the next one makes the table.
    const Outcome several = runSmdcat({"--dry-run", "--format", "sql", "--table", "all", cut, t});
    EXPECT_EQ(several.status, 1) << several.err;
    EXPECT_NE(several.out.find(cut + ": fails: it is damaged: its SQL text would end in ROLLBACK"),
              std::string::npos)
        << several.out;
    EXPECT_NE(several.out.find(t + ": write SQL text to standard output (3 rows)"),
              std::string::npos);
    // The text of cut.smd would end in ROLLBACK and take its CREATE TABLE along, so the CREATE
    // must come again with t.smd, right after its BEGIN.
    EXPECT_NE(several.out.find("    BEGIN;\n    CREATE TABLE \"all\""), std::string::npos)
        << several.out;
    // The blank line between two tables of the text is no step of the second.
    const std::string more = dir.put("more.smd", numbered(4, 5));
    const Outcome two = runSmdcat({"--dry-run", "--format", "sql", "--table", "all", t, more});
    EXPECT_EQ(two.status, 0) << two.err;
    // BEGIN must follow the heading directly; an empty line taken for a step would stand between
    // them.
    EXPECT_NE(two.out.find(more + ": write SQL text to standard output (2 rows)\n    BEGIN;\n"),
              std::string::npos)
        << two.out;

    // Command lines that --dry-run does not go with: no target at all, CSV to standard output, a
    // manifest and --info. They end with the usage status 2, not the 1 of a refused file, and
    // print no account.
    for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
             {"--dry-run", t},
             {"--dry-run", "--format", "csv", t},
             {"--dry-run", "--sqlite", dir / "x.db", "--manifest", dir / "m.json", t},
             {"--dry-run", "--sqlite", dir / "x.db", "--info", t}}) {
        const Outcome usage = runSmdcat(refused);
        EXPECT_EQ(usage.status, 2) << refused.back();
        EXPECT_EQ(usage.out, "");
    }
    // The refusal comes before any target is touched: neither the database nor the manifest exists
    // afterwards.
    EXPECT_FALSE(fs::exists(dir / "x.db"));
    EXPECT_FALSE(fs::exists(dir / "m.json"));
}

// Gives each test an empty schema public on the private server and a directory of its own, and
// clears away the event trigger on both sides of a test.
class DryRunPostgres : public ServerSuite<true> {
  protected:
    void SetUp() override {
        ServerSuite::SetUp();
        // A return from the base's SetUp does not end this one, so it has to ask for itself before
        // it sends anything to the server.
        if (!ready()) return;
        // The trigger goes first: while it exists it would refuse the DROP SCHEMA after it.
        // PostgreSQL fires no event triggers for commands on event triggers, so its own DROP gets
        // through.
        server().query(
            "DROP EVENT TRIGGER IF EXISTS no_ddl; DROP SCHEMA public CASCADE; CREATE SCHEMA "
            "public");
    }
    void TearDown() override {
        // An event trigger holds for the whole database, so one left behind would refuse the DDL
        // of whatever runs there next.
        if (ready()) server().query("DROP EVENT TRIGGER IF EXISTS no_ddl");
    }
    // The tables of the schema public, and every relation a run could make.
    std::vector<std::string> relations() const {
        // pg_class lists indexes, sequences and views as well as tables, so a ledger or a stray
        // index would show up. The order is fixed so that two results can be compared.
        return server().query(
            "SELECT relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
            "WHERE nspname = 'public' ORDER BY relname");
    }
    TempDir dir;
};

TEST_F(DryRunPostgres, OnlyAsksTheServer) {
    const std::string t = dir.put("t.smd", numbered(1, 3));
    const std::string u = dir.put("u.smd", numbered(1, 2));
    // Everything that needs DDL, this load and the table "other", has to come before the trigger
    // is made.
    ASSERT_EQ(runSmdcat({"--postgres", server().conninfo(), t}).status, 0);
    server().query("CREATE TABLE other (a text)");
    // DDL of any session fails from here on: a dry run that ran a CREATE,
    // even one rolled back, would fail too.
    server().query(
        "CREATE FUNCTION public.refuse_ddl() RETURNS event_trigger LANGUAGE plpgsql AS "
        "$$BEGIN RAISE EXCEPTION 'no DDL here'; END$$; "
        "CREATE EVENT TRIGGER no_ddl ON ddl_command_start EXECUTE FUNCTION public.refuse_ddl()");
    // Taken with the trigger in place. Its function is no relation and does not appear in the
    // list.
    const std::vector<std::string> before = relations();

    const Outcome r = runSmdcat({"--dry-run", "--postgres", server().conninfo(), t, u});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> out = lines(r.out);
    // ASSERT, because the checks below index up to the seventh line: a refusal, then a heading
    // with its steps, then the summary.
    ASSERT_EQ(out.size(), 8u) << r.out;
    EXPECT_EQ(out[0], t + ": refused: table \"t\" already exists (--replace replaces it, --append "
                          "adds to it)");
    EXPECT_EQ(out[1], u + ": create table \"u\" (2 rows)");
    EXPECT_EQ(out[2], "    BEGIN;");
    // Here n becomes BIGINT and the table has its schema before it, where the SQLite account says
    // INTEGER and main.
    EXPECT_EQ(out[4], "    CREATE TABLE \"public\".\"u\" (\"n\" BIGINT, \"s\" TEXT);");
    EXPECT_EQ(out[5], "    COPY \"public\".\"u\" FROM STDIN (FORMAT binary);  -- 2 rows");
    EXPECT_EQ(out[6], "    COMMIT;");

    const Outcome append = runSmdcat(
        {"--dry-run", "--postgres", server().conninfo(), "--append", "--copy-format", "text", t});
    EXPECT_EQ(append.status, 0) << append.err;
    // The plain load above made no ledger, so this first --append would have to make one; the
    // account says so as a step, under a trigger that would refuse the CREATE.
    EXPECT_NE(append.out.find(t + ": append 3 rows to table \"t\"\n    -- make the ledger\n"),
              std::string::npos)
        << append.out;
    // With --copy-format text the binary option is gone. An append names the columns, which the
    // COPY into a new table above does not.
    EXPECT_NE(append.out.find("    COPY \"public\".\"t\" (\"n\", \"s\") FROM STDIN;  -- 3 rows\n"),
              std::string::npos);
    const Outcome replace =
        runSmdcat({"--dry-run", "--postgres", server().conninfo(), "--replace", t});
    EXPECT_EQ(replace.status, 0) << replace.err;
    EXPECT_NE(replace.out.find("    DROP TABLE \"public\".\"t\";\n    CREATE TABLE"),
              std::string::npos);

    // A refusal is the load's own sentence.
    const std::vector<std::string> intoOther{
        "--postgres", server().conninfo(), "--append", "--no-ledger", "--table", "other", t};
    const Outcome load = runSmdcat(intoOther);
    // The table "other" has no column n, so the real load fails. With --no-ledger it has no ledger
    // to make, which the trigger could refuse with a different sentence.
    EXPECT_EQ(load.status, 1);
    std::vector<std::string> dryArgs{"--dry-run"};
    // The dry run gets the very arguments of the load behind --dry-run, so the two cannot drift
    // apart.
    dryArgs.insert(dryArgs.end(), intoOther.begin(), intoOther.end());
    const Outcome dry = runSmdcat(dryArgs);
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.out.substr(0, dry.out.find('\n')), t + ": refused: " + refusalOf(load, "loaded"));

    EXPECT_EQ(relations(), before);  // no table, no ledger
    // The trigger does not see a COPY, so the rows are counted too: an append that really ran
    // would leave 6.
    EXPECT_EQ(server().query("SELECT count(*) FROM t"), std::vector<std::string>{"3"});
}

// Here the steps that the options add are checked for their order, not for their exact line
// numbers, so a further step between them does no harm.
TEST_F(DryRunPostgres, TheStatementsAroundTheRowsAndTheSchema) {
    const std::string t = dir.put("t.smd", numbered(1, 3));
    const std::vector<std::string> before = relations();
    const Outcome r = runSmdcat(
        {"--dry-run", "--postgres", server().conninfo(), "--db-schema", "sales", "--create-schema",
         "--pk", "n", "--index", "s", "--before", "SET LOCAL work_mem = '64MB'", "--after",
         "COMMENT ON TABLE sales.t IS 'x'", "--cast", "n=numeric(10,2)", t});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines(r.out);
    // Gives the index of the line that equals the text in full, or out.size() if there is none.
    const auto at = [&](const std::string& line) {
        return std::find(out.begin(), out.end(), line) - out.begin();
    };
    const auto schema = at("    CREATE SCHEMA IF NOT EXISTS \"sales\";");
    // The statement of --before comes after the schema and ahead of the table. It was given
    // without a semicolon and is shown with one.
    const auto work = at("    SET LOCAL work_mem = '64MB';");
    const auto create = at("    CREATE TABLE \"sales\".\"t\" (\"n\" numeric(10,2), \"s\" TEXT);");
    const auto key = at("    ALTER TABLE \"sales\".\"t\" ADD PRIMARY KEY (\"n\");");
    const auto index = at("    CREATE INDEX ON \"sales\".\"t\" (\"s\");");
    const auto comment = at("    COMMENT ON TABLE sales.t IS 'x';");
    EXPECT_LT(schema, work) << r.out;
    EXPECT_LT(work, create);
    EXPECT_LT(create, key);
    EXPECT_LT(key, index);
    EXPECT_LT(index, comment);
    // A missing line has the index out.size(). Since each index must be less than the next, this
    // last bound proves that all six lines were found.
    EXPECT_LT(comment, static_cast<long>(out.size())) << r.out;
    // Asked of pg_namespace, as relations() looks only into public and would not notice a new
    // schema.
    EXPECT_EQ(server().query("SELECT count(*) FROM pg_namespace WHERE nspname = 'sales'"),
              std::vector<std::string>{"0"});

    // Without --create-schema the load would fail on the missing schema.
    const Outcome missing =
        runSmdcat({"--dry-run", "--postgres", server().conninfo(), "--db-schema", "sales", t});
    EXPECT_EQ(missing.status, 1);
    // The word is "fails", not "refused" as for a table that is in the way; the status is 1 either
    // way.
    EXPECT_EQ(missing.out.substr(0, missing.out.find('\n')),
              t + ": fails: cannot make the table: schema \"sales\" does not exist "
                  "(--create-schema makes it)");

    // The first real load of this test, into public, so that --truncate has a table to empty.
    ASSERT_EQ(runSmdcat({"--postgres", server().conninfo(), t}).status, 0);
    const Outcome truncate =
        runSmdcat({"--dry-run", "--postgres", server().conninfo(), "--truncate", t});
    EXPECT_EQ(truncate.status, 0) << truncate.err;
    EXPECT_NE(truncate.out.find(t + ": empty table \"t\" and fill it (3 rows)\n"),
              std::string::npos)
        << truncate.out;
    EXPECT_NE(truncate.out.find("    TRUNCATE TABLE \"public\".\"t\";\n"), std::string::npos);
    EXPECT_EQ(server().query("SELECT count(*) FROM t"), std::vector<std::string>{"3"});

    // --on-error rows: its savepoint shown, no file of --reject made.
    const Outcome rows = runSmdcat({"--dry-run", "--postgres", server().conninfo(), "--on-error",
                                    "rows", "--reject", dir / "rejects", "--table", "r", t});
    EXPECT_EQ(rows.status, 0) << rows.err;
    // The savepoint must stand directly before the COPY: going back to it undoes the COPY alone
    // and keeps what the transaction did earlier, such as making the table.
    EXPECT_NE(rows.out.find("    SAVEPOINT smdcat_rows;\n    COPY"), std::string::npos) << rows.out;
    EXPECT_FALSE(fs::exists(dir / "rejects"));
}

}  // namespace
