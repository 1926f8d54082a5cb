// SPDX-License-Identifier: MIT
// Tables moved into SQLite without loss: a hostile fixture through --sqlite
// and through the sqlite-dialect text run by the sqlite3 shell, every value
// read back with its storage type; damaged files, --append, --table over
// several files and --source-column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql_test_support.h"

namespace {

using namespace sqltest;

// Tests run one input through smdcat's own import and through its SQL text, then hand both
// databases to the same check. Each path is thus measured against what the filter delivered, so an
// error common to both paths is still caught where comparing the two databases alone would miss
// it.
class SqliteMigration : public SmdcatSqlite {
  protected:
    // The sqlite-dialect text of smdcat run by the sqlite3 shell into db.
    Outcome shell(const std::string& db, const std::string& sql) const {
        // Built from the whole range of the string, so zero bytes in the generated SQL reach the
        // file too.
        const std::string file = dir.put("load.sql", std::vector<uint8_t>(sql.begin(), sql.end()));
        // With only a database named, sqlite3 reads its statements from the input. -bail ends it
        // at the first failing statement, so nothing after an error can run and hide it.
        return runProgram("/usr/bin/sqlite3", {"-bail", db}, file);
    }
    // db's table holds exactly what the filter delivered, in the types of
    // the typing pass.
    void expectLossless(const std::string& db, const std::string& table, const Kept& k) {
        // Both checks are EXPECT, so wrong types and wrong values are reported together; db in the
        // message tells which path failed.
        Db check(db);
        EXPECT_EQ(check.columns(table), expectedColumns(k)) << db;
        EXPECT_EQ(check.rows(table), expectedRows(k)) << db;
    }
};

TEST_F(SqliteMigration, TheHostileTableComesBackByteForByteByBothPaths) {
    const std::string file = dir.put("hostile.smd", migrationTable());
    // The expectation comes from the input file, not from either database.
    const Kept k = deliver(file);
    const std::string direct = dir / "direct.db";
    const Outcome imported = runSmdcat({"--sqlite", direct, "--encoding", "cp437", file});
    EXPECT_EQ(imported.status, 0) << imported.err;
    const Outcome text = runSmdcat({"--format", "sql", "--encoding", "cp437", file});
    EXPECT_EQ(text.status, 0) << text.err;
    // The notes on standard error may not depend on the path. Since imported.err is spelled out in
    // full below, this equality pins the text run's notes as well.
    EXPECT_EQ(text.err, imported.err);
    const std::string viaShell = dir / "shell.db";
    const Outcome loaded = shell(viaShell, text.out);
    // Stops here on failure, because reading a half-loaded database would only add misleading
    // mismatches.
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    expectLossless(direct, "hostile", k);
    expectLossless(viaShell, "hostile", k);
    EXPECT_EQ(Db(viaShell).rows("hostile"), Db(direct).rows("hostile"));

    // The types and values spelled out where they matter.
    std::string boxes;
    // 22 times 3 bytes makes a name of 66 bytes, more than the 63 that PostgreSQL keeps of a name.
    // SQLite must hold it whole.
    for (int i = 0; i < 22; ++i) boxes += "\xE2\x94\x80";
    // SQLite compares column names without regard to ASCII case, so a second "id" needs a suffix
    // and comes out as ID_2. Quotes and spaces stay part of the names.
    EXPECT_EQ(Db(direct).columns("hostile"),
              (std::vector<std::string>{"text \"t\" TEXT", "id INTEGER", "x REAL", "day DATE",
                                        "bad day REAL", "at TIME", "it's REAL", "ID_2 TEXT",
                                        boxes + " TEXT"}));
    const Rows rows = Db(viaShell).rows("hostile");
    // Null, the empty text and texts that merely look like a null marker must all stay apart, so
    // each is checked with its storage type.
    EXPECT_EQ(rows[0][0], "null");
    EXPECT_EQ(rows[1][0], "text:");
    EXPECT_EQ(rows[2][0], "text:NULL");
    EXPECT_EQ(rows[3][0], "text:\\N");
    EXPECT_EQ(rows[4][0], "text:\"\"");
    // Compared as hex so that a failure shows the bytes; all three styles of line end have to
    // survive unconverted.
    EXPECT_EQ(hex(rows[5][0]), hex("text:a\r\nb\rc\n"));
    EXPECT_EQ(hex(rows[6][0]), hex("text:" + controlBytes()));
    // This is -2^53, the edge of the range in which a double holds every whole number exactly.
    EXPECT_EQ(rows[1][1], "int:-9007199254740992");
    // SQLite gives a column declared DATE numeric affinity, but a text such as 1900-01-01 is no
    // well-formed number and so stays text.
    EXPECT_EQ(rows[0][3], "text:1900-01-01");
    EXPECT_EQ(rows[1][3], "text:9999-12-31");
    EXPECT_EQ(rows[2][5], "text:23:59:59");
    // Values that are not dates make the whole column keep its numbers; a column is never part
    // date, part number.
    EXPECT_EQ(rows[1][4], "real:2958465");
    EXPECT_EQ(rows[0][2], "null");  // NaN: SQLite has nothing else for it
    EXPECT_EQ(rows[1][2], "real:inf");
    // The smallest positive double: if the SQL text lost precision here, it could come back as 0.
    EXPECT_EQ(rows[6][2], "real:5e-324");
    const std::string note = "smdcat: " + file + ": note: ";
    // The whole of standard error is compared, so this also proves that no other column gave a
    // note.
    EXPECT_EQ(imported.err, note +
                                "date column \"bad day\": 3 values are not dates of years 1 to "
                                "9999; the column keeps its numbers, as REAL\n" +
                                note +
                                "time column \"it's\": 3 values are not whole seconds of the "
                                "day; the column keeps its numbers, as REAL\n");
    // PostgreSQL's name for the type.
    const Outcome pg = runSmdcat({"--ddl", "--dialect", "postgresql", file});
    // The note names the type in the words of the chosen dialect, so both the new name and the
    // absence of REAL are checked.
    EXPECT_NE(pg.err.find("the column keeps its numbers, as DOUBLE PRECISION\n"),
              std::string::npos);
    EXPECT_EQ(pg.err.find("as REAL"), std::string::npos);

    // --no-infer: every number column REAL.
    const std::string plain = dir / "plain.db";
    EXPECT_EQ(runSmdcat({"--sqlite", plain, "--no-infer", file}).status, 0);
    EXPECT_EQ(Db(plain).columns("hostile")[1], "id REAL");
    // The same value as above, now stored as real: a double holds 2^53 exactly, so nothing is lost
    // without the typing pass.
    EXPECT_EQ(Db(plain).rows("hostile")[1][1], "real:-9007199254740992");
}

TEST_F(SqliteMigration, ADamagedFileLeavesNoTableByEitherPath) {
    // The header promises seven records and four are there, so good rows have been read before the
    // damage shows.
    const std::string file = dir.put("cut.smd", truncatedAfter(numbered(1, 7), 4));
    const std::string direct = dir / "direct.db";
    EXPECT_EQ(runSmdcat({"--sqlite", direct, file}).status, 1);
    // No table at all, not just no rows: the CREATE TABLE has to be undone together with the
    // inserts.
    EXPECT_EQ(Db(direct).tables(), std::vector<std::string>{});

    const Outcome text = runSmdcat({"--format", "sql", file});
    EXPECT_EQ(text.status, 1);
    // Rows are already in the output when the damage is found and cannot be taken back, so the
    // script itself has to end by undoing them.
    EXPECT_NE(text.out.find("INSERT"), std::string::npos);
    // "ROLLBACK;" and its newline are exactly 10 characters, so this compares the very end of the
    // script.
    EXPECT_EQ(text.out.substr(text.out.size() - 10), "ROLLBACK;\n");
    const std::string viaShell = dir / "shell.db";
    // Rolling back is no error to sqlite3, so the shell reports success. Only smdcat's own status
    // 1 tells the caller that the file failed.
    EXPECT_EQ(shell(viaShell, text.out).status, 0);
    EXPECT_EQ(Db(viaShell).tables(), std::vector<std::string>{});
}

TEST_F(SqliteMigration, AppendGoesIntoTheColumnsOfTheFilesNamesAndRefusesAnotherWhole) {
    const std::string db = dir / "a.db";
    const std::string first = dir.put("first.smd", numbered(1, 2));
    ASSERT_EQ(runSmdcat({"--sqlite", db, "--table", "t", first}).status, 0);
    EXPECT_EQ(Db(db).columns("t"), (std::vector<std::string>{"n INTEGER", "s TEXT"}));

    // Same column names as the table, but a fraction makes n a REAL column in this file.
    SmdWriter fractions;
    fractions.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 8);
    fractions.record({W::number(0.5), W::text("half")});
    // The second column is named z, which table t lacks.
    SmdWriter renamed;
    renamed.column("n", format::kTypeNumber, 8).column("z", format::kTypeText, 8);
    renamed.record({W::number(9), W::text("z")});
    struct Case {
        std::string name;
        SmdWriter file;
        std::string refusal;  // empty: appended
    };
    // SQLite takes a REAL into an INTEGER column as it is (its columns are no
    // STRICT table's).
    const Case cases[] = {
        {"more", numbered(3, 4), ""},
        {"fractions", fractions, ""},
        {"renamed", renamed, "table \"t\" has no column \"z\", which the file has"},
    };
    for (const Case& c : cases) {
        const std::string file = dir.put(c.name + ".smd", c.file);
        const Outcome r = runSmdcat({"--sqlite", db, "--table", "t", "--append", file});
        EXPECT_EQ(r.status, c.refusal.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(r.err, c.refusal.empty()
                             ? ""
                             : "smdcat: " + file + ": not imported: " + c.refusal + "\n");
    }
    // The row with 9 and "z" is absent: the refused file left nothing behind.
    EXPECT_EQ(Db(db).rows("t"), (Rows{{"int:1", "text:r1"},
                                      {"int:2", "text:r2"},
                                      {"int:3", "text:r3"},
                                      {"int:4", "text:r4"},
                                      {"real:0.5", "text:half"}}));

    // Whole numbers go into a REAL column as REAL.
    const std::string reals = dir / "r.db";
    // Here the file with a fraction makes the table, so n is declared REAL, and that affinity
    // turns the later 1 and 2 into 1.0 and 2.0.
    ASSERT_EQ(runSmdcat({"--sqlite", reals, "--table", "t", dir.put("f.smd", fractions)}).status,
              0);
    EXPECT_EQ(runSmdcat({"--sqlite", reals, "--table", "t", "--append", first}).status, 0);
    EXPECT_EQ(Db(reals).rows("t"),
              (Rows{{"real:0.5", "text:half"}, {"real:1", "text:r1"}, {"real:2", "text:r2"}}));

    // Columns that SQLite holds without a declared type take the values as they are.
    Db(db).exec("CREATE TABLE untyped (n, s)");
    // A column without a declared type has no affinity that converts, so the numbers keep the
    // integer type smdcat gives them.
    const Outcome untyped = runSmdcat({"--sqlite", db, "--table", "untyped", "--append", first});
    EXPECT_EQ(untyped.status, 0) << untyped.err;
    EXPECT_EQ(Db(db).rows("untyped"), (Rows{{"int:1", "text:r1"}, {"int:2", "text:r2"}}));
}

TEST_F(SqliteMigration, SeveralFilesGoIntoOneTableWithTheirNames) {
    const std::string a = dir.put("a.smd", numbered(1, 2));
    const std::string b = dir.put("b.smd", numbered(3, 3));
    // Records 5 and 6 are intact before the cut, yet neither may appear in the table.
    const std::string cut = dir.put("cut.smd", truncatedAfter(numbered(5, 9), 2));
    // The source column holds the path as it was given on the command line, not the bare file
    // name.
    const Rows expected{{"int:1", "text:r1", "text:" + a},
                        {"int:2", "text:r2", "text:" + a},
                        {"int:3", "text:r3", "text:" + b}};
    const std::vector<std::string> columns{"n INTEGER", "s TEXT", "from TEXT"};

    const std::string direct = dir / "direct.db";
    // The damaged file stands between two good ones, so this shows both that a's rows outlive its
    // failure and that b still goes in.
    const Outcome imported =
        runSmdcat({"--sqlite", direct, "--table", "all", "--source-column", "from", a, cut, b});
    EXPECT_EQ(imported.status, 1);
    EXPECT_EQ(Db(direct).columns("all"), columns);
    EXPECT_EQ(Db(direct).rows("all"), expected);

    const Outcome text =
        runSmdcat({"--format", "sql", "--table", "all", "--source-column", "from", a, cut, b});
    EXPECT_EQ(text.status, 1);
    const std::string viaShell = dir / "shell.db";
    // The script undoes only the damaged file's share: a's rows, loaded before it, must still be
    // there.
    EXPECT_EQ(shell(viaShell, text.out).status, 0);
    EXPECT_EQ(Db(viaShell).columns("all"), columns);
    EXPECT_EQ(Db(viaShell).rows("all"), expected);

    // With --replace the first file that goes in replaces the table, even
    // when a damaged file came before it.
    EXPECT_EQ(runSmdcat({"--sqlite", direct, "--replace", "--table", "all", cut, b, a}).status, 1);
    // The column "from" is gone, so the old table was really replaced. Had every file replaced it
    // again, only a's rows 1 and 2 would be left instead of 3, 1, 2.
    EXPECT_EQ(Db(direct).columns("all"), (std::vector<std::string>{"n INTEGER", "s TEXT"}));
    EXPECT_EQ(Db(direct).rows("all"),
              (Rows{{"int:3", "text:r3"}, {"int:1", "text:r1"}, {"int:2", "text:r2"}}));

    // A file that has a column of that name is refused.
    const Outcome clash = runSmdcat({"--sqlite", dir / "c.db", "--source-column", "S", a});
    EXPECT_EQ(clash.status, 1);
    EXPECT_EQ(clash.err, "smdcat: " + a +
                             ": not imported: the file has a column \"s\" already; "
                             "--source-column needs another name\n");

    // --ddl: the typed CREATE TABLE alone.
    const Outcome ddl = runSmdcat({"--ddl", "--dialect", "postgresql", a});
    EXPECT_EQ(ddl.status, 0);
    // Compared whole, so any INSERT or transaction statement in the output would fail the test.
    EXPECT_EQ(ddl.out, "CREATE TABLE \"a\" (\n  \"n\" BIGINT,\n  \"s\" TEXT\n);\n");
}

TEST_F(SqliteMigration, AFileNameThatIsNotUtf8GoesInAsMessagesShowIt) {
    // The hex escape ends before the y, which is no hex digit. The byte 0xff never occurs in valid
    // UTF-8.
    const std::string file = dir.put("x\xffy.smd", numbered(1, 1));
    // Here the backslash is doubled, so the expected name holds four plain characters, \xff, in
    // place of the one byte.
    const std::string shown = dir / "x\\xffy.smd";
    const Rows expected{{"int:1", "text:r1", "text:" + shown}};
    const std::string direct = dir / "direct.db";
    EXPECT_EQ(runSmdcat({"--sqlite", direct, "--source-column", "from", file}).status, 0);
    EXPECT_EQ(Db(direct).tables(), std::vector<std::string>{"x\\xffy"});
    EXPECT_EQ(Db(direct).rows("x\\xffy"), expected);

    const Outcome text = runSmdcat({"--format", "sql", "--source-column", "from", file});
    EXPECT_EQ(text.status, 0);
    const std::string viaShell = dir / "shell.db";
    EXPECT_EQ(shell(viaShell, text.out).status, 0);
    EXPECT_EQ(Db(viaShell).rows("x\\xffy"), expected);

    // Names that the command line gives must be UTF-8 already.
    EXPECT_EQ(runSmdcat({"--sqlite", direct, "--table", "t\xff", file}).status, 2);
    EXPECT_EQ(runSmdcat({"--format", "sql", "--source-column", "s\xff", file}).status, 2);
}

}  // namespace
