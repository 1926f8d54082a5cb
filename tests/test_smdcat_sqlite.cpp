// SPDX-License-Identifier: MIT
// The SQLite import: the sink fed columns and rows directly, then
// smdcat --sqlite run end to end on fixtures from our writer; everything is
// read back through the SQLite library and compared with what smdcat read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "smdcat/destinations/recorded_table.h"
#include "smdcat/destinations/sqlite_sink.h"
#include "sql_test_support.h"

namespace {

using namespace sqltest;

// ---------------------------------------------------------------------------
// The SQLite sink, fed directly

TEST(SqliteSink, StoresEveryKindWithItsDeclaredType) {
    TempDir dir;
    const Kept k = everyKind();
    // One name serves both runs, each with its own database file, so neither run can meet the
    // other's table.
    for (const bool raw : {false, true}) {
        const std::string path = dir / (raw ? "raw.db" : "plain.db");
        {
            // The inner scope closes the sink and its connection before the file is read back, so
            // only what was committed can be seen.
            auto db = smdcat::SqliteDatabase::open(path, nullptr);
            smdcat::SqliteSink sink(*db, "t", false, raw);
            feed(sink, k);
            // feed returns nothing to check, so a failure while taking rows shows only in ok() and
            // error().
            ASSERT_TRUE(sink.ok()) << sink.error();
            ASSERT_TRUE(sink.commit()) << sink.error();
            EXPECT_EQ(sink.rows(), k.rows.size());
        }
        Db check(path);
        // Without the typing pass, dates and times keep their numbers.
        const std::vector<std::string> plainTypes{"name TEXT", "amount REAL", "day REAL", "at REAL",
                                                  "odd TEXT"};
        // With raw set, the number columns become BLOB columns; text columns are TEXT either way.
        const std::vector<std::string> rawTypes{"name TEXT", "amount BLOB", "day BLOB", "at BLOB",
                                                "odd TEXT"};
        EXPECT_EQ(check.columns("t"), raw ? rawTypes : plainTypes);
        EXPECT_EQ(check.rows("t"), expectedRows(k, raw)) << (raw ? "raw" : "plain");
    }
    // The expectations spelled out for the plain import.
    Db check(dir / "plain.db");
    // Literal values guard against an error that expectedRows and the sink might share.
    const Rows rows = check.rows("t");
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"text:Ann Lee", "real:2.5", "real:1", "real:0.5", "null"}));
    // The text is given as its UTF-8 bytes, so the check does not depend on the encoding of this
    // source.
    EXPECT_EQ(rows[2], (std::vector<std::string>{"text:M\xC3\xBCnchen", "null", "real:1.5",
                                                 "real:1.5", "null"}));
    EXPECT_EQ(rows[1][1], "real:0");  // -0: SQLite keeps no sign of zero
    // Infinities of both signs are kept as real values and are not turned into null.
    EXPECT_EQ(rows[3], (std::vector<std::string>{"null", "real:inf", "real:-inf", "null", "null"}));
    EXPECT_EQ(rows[6][2], "real:2958464");
}

TEST(SqliteSink, NothingIsKeptUntilCommitAndRollbackRestoresEveryByte) {
    TempDir dir;
    const std::string path = dir / "keep.db";
    {
        // Scoped so that this connection is closed, and its table fully written, before the bytes
        // are taken as reference.
        Db db(path);
        db.exec("CREATE TABLE t (old TEXT); INSERT INTO t VALUES ('before');");
    }
    const std::string before = readFile(path);
    auto db = smdcat::SqliteDatabase::open(path, nullptr);
    {
        // --replace drops the old table inside the transaction: undone with it.
        smdcat::SqliteSink sink(*db, "t", true, false);
        // By now the old table is dropped and rows are fed, so the rollback has a drop, a create
        // and inserts to undo.
        feed(sink, everyKind());
        ASSERT_TRUE(sink.ok()) << sink.error();
        sink.rollback();
    }
    {
        // Uses the same connection as the rolled back sink, which therefore must have left no
        // transaction open. Its own rows have to vanish in its destructor.
        smdcat::SqliteSink sink(*db, "other", false, false);
        feed(sink, everyKind());
        // Destroyed without commit.
    }
    // Comparing bytes is stricter than comparing tables: even a change that no query would show
    // fails here.
    EXPECT_EQ(readFile(path), before);
    Db check(path);
    EXPECT_EQ(check.tables(), std::vector<std::string>{"t"});
    EXPECT_EQ(check.rows("t"), Rows{{"text:before"}});
}

TEST(SqliteSink, AnExistingNameIsRefusedUnlessATableIsReplaced) {
    TempDir dir;
    const std::string path = dir / "names.db";
    {
        Db db(path);
        db.exec("CREATE TABLE Cars (x); INSERT INTO Cars VALUES (1); CREATE VIEW v AS SELECT 1;");
    }
    // One connection serves all three sinks, so a refusal must leave it fit for the next case.
    auto db = smdcat::SqliteDatabase::open(path, nullptr);
    struct Case {
        std::string table;
        bool replace;
        std::string error;  // empty: imported
    };
    // The order matters: the refusals come first, while Cars still exists, and the last case
    // replaces it. SQLite ignores case in names, so "cars" finds Cars and "V" finds v, and the
    // message shows the spelling that the database holds. A view is refused even with replace set.
    const Case cases[] = {
        {"cars", false, "table \"Cars\" already exists in " + path + " (--replace replaces it)"},
        {"V", true, path + " already has a view named \"v\""},
        {"cars", true, ""},
    };
    for (const Case& c : cases) {
        smdcat::SqliteSink sink(*db, c.table, c.replace, false);
        // A refused sink is still fed all its rows; it has to ignore them, keep its first error
        // and count 0 rows.
        feed(sink, everyKind());
        EXPECT_EQ(sink.error(), c.error) << c.table;
        EXPECT_EQ(sink.ok(), c.error.empty());
        EXPECT_EQ(sink.rows(), c.error.empty() ? everyKind().rows.size() : 0u);
        if (c.error.empty()) {
            EXPECT_TRUE(sink.commit());
        } else {
            // Commit after a refusal must say no, so a caller that checks only the commit still
            // learns of it.
            EXPECT_FALSE(sink.commit());
        }
    }
    Db check(path);
    // The new spelling proves that the table was made anew and not merely emptied. The view does
    // not show up here.
    EXPECT_EQ(check.tables(), std::vector<std::string>{"cars"});
    EXPECT_EQ(check.rows("cars").size(), everyKind().rows.size());
}

TEST(SqliteSink, QuotesSemicolonsAndDashesStayInsideNamesAndValues) {
    TempDir dir;
    const std::string path = dir / "hostile.db";
    // If the quote in this name were not doubled in the SQL, the name would end early and the rest
    // would run as a statement that drops canary.
    const std::string table = "t\"; DROP TABLE canary; --";
    {
        Db db(path);
        db.exec("CREATE TABLE canary (x)");
    }
    const Kept k = hostile();
    {
        auto db = smdcat::SqliteDatabase::open(path, nullptr);
        smdcat::SqliteSink sink(*db, table, false, false);
        feed(sink, k);
        // Commit alone is checked; the message carries any error that came up while feeding.
        ASSERT_TRUE(sink.commit()) << sink.error();
    }
    Db check(path);
    EXPECT_EQ(check.tables(), (std::vector<std::string>{"canary", table}));
    // A column left without a usable name is called by its position, as column_5. Name and name
    // differ only in case, which SQLite ignores, so the later one becomes name_2.
    EXPECT_EQ(check.columns(table),
              (std::vector<std::string>{"we\"ird TEXT", "semi;colon TEXT", "dash--dash TEXT",
                                        "it's REAL", "column_5 TEXT", "Name TEXT", "name_2 TEXT",
                                        "semi;colon_2 TEXT"}));
    EXPECT_EQ(check.rows(table), expectedRows(k));
}

TEST(SqliteSink, ATableWithoutColumnsIsRefused) {
    TempDir dir;
    auto db = smdcat::SqliteDatabase::open(dir / "none.db", nullptr);
    smdcat::SqliteSink sink(*db, "t", false, false);
    // An empty Kept has neither columns nor rows, so the refusal has to come without any row
    // arriving.
    feed(sink, Kept{});
    EXPECT_EQ(sink.error(), "the file has no columns, and SQLite cannot make a table without any");
    EXPECT_FALSE(sink.commit());
}

// Rows go in a batch at a time: more rows than one batch holds, of every
// kind; typed: as the typing pass types the rows whose dates and times are
// all days and times of day.
Kept manyOfEveryKind(bool typed) {
    Kept k = everyKind();
    if (typed) {
        using smdquery::SqlType;
        k.types = {SqlType::Text, SqlType::Real, SqlType::Date, SqlType::Time, SqlType::Text};
        // Rows and types have to agree: only rows whose third and fourth values suit Date and Time
        // are kept.
        k.rows = {k.rows[0], k.rows[1], k.rows[4]};
    }
    // A copy, because inserting a range of a vector into that same vector is not allowed: growth
    // would invalidate the iterators.
    const auto rows = k.rows;
    // Ends at no fewer than two batches plus 5 rows, so at least two full batches go in and a
    // further one is left incomplete for the end of the table to flush.
    while (k.rows.size() < 2 * smdcat::SqliteRows::kBatchRows + 5) {
        k.rows.insert(k.rows.end(), rows.begin(), rows.end());
    }
    return k;
}

TEST(SqliteSink, ARowThatTheTableRefusesFailsTheImportAndIsNamed) {
    TempDir dir;
    const std::string path = dir / "check.db";
    {
        Db db(path);
        // A constraint that only one value breaks lets the test choose exactly which record fails.
        db.exec("CREATE TABLE t (n REAL CHECK (n <> 5000))");
    }
    Kept k;
    k.columns = {col("n", ColumnKind::Number)};
    // Record i holds the number i, so the constraint is broken by record 5000 and by no other.
    for (int i = 1; i <= 6000; ++i) k.rows.push_back({num(i)});
    auto db = smdcat::SqliteDatabase::open(path, nullptr);
    smdcat::SqliteTableOptions append;
    // Without append the sink would refuse the table because it exists, and the constraint would
    // never be reached.
    append.append = true;
    smdcat::SqliteSink sink(*db, "t", append, false);
    // Rows go in by batches, so the failure need not show while record 5000 is being fed; the test
    // therefore looks for it after the commit. The 1000 records after it must not disturb the
    // error.
    feed(sink, k);
    EXPECT_FALSE(sink.commit());
    // The number counts from the first record of the file, not from the start of the batch that
    // failed.
    EXPECT_EQ(sink.error(), "cannot insert record 5000: CHECK constraint failed: n <> 5000");
    // The 4999 good records before it are gone as well.
    EXPECT_EQ(Db(path).rows("t"), Rows{});
}

// A parallel import: the rows recorded on one thread (made ready there),
// read back in pieces of any size into the database's sink.
TEST(SqliteSink, RecordedRowsGoInAsTheRowsThemselves) {
    TempDir dir;
    // Typed and raw are not combined; the three pairs cover plain, raw and typed rows.
    for (const auto& [typed, raw] : {std::pair{false, false}, {false, true}, {true, false}}) {
        const Kept k = manyOfEveryKind(typed);
        char* bytes = nullptr;
        size_t size = 0;
        // open_memstream grows the buffer itself and stores its address and length in bytes and
        // size. They are dependable only after a flush or close, and the caller has to free the
        // buffer.
        std::FILE* memory = open_memstream(&bytes, &size);
        {
            // The inner scope ends the recorder and its output buffer before the stream they write
            // to is closed.
            smdcat::OutputBuffer out(memory);
            smdcat::RecordingSink recording(out, raw);
            feed(recording, k);
        }
        std::fclose(memory);
        // Taken with its length, since the recording is binary and may hold zero bytes.
        const std::string recorded(bytes, size);
        std::free(bytes);

        const std::string path = dir / (std::to_string(typed) + std::to_string(raw) + ".db");
        auto db = smdcat::SqliteDatabase::open(path, nullptr);
        // raw has to be the same here as for the recorder, because the rows were made ready with
        // it.
        smdcat::SqliteSink sink(*db, "t", false, raw);
        smdcat::TableReplay replay(sink);
        // Pieces of 1000 bytes follow no boundary in the recording, so the replay has to carry an
        // unfinished part over to the next call. With 2500 bytes the pieces would be 1000, 1000
        // and 500, as substr stops at the end.
        for (size_t at = 0; at < recorded.size(); at += 1000) {
            ASSERT_TRUE(replay.take(std::string_view(recorded).substr(at, 1000)));
        }
        // Tells a complete recording from one that merely stopped: take can succeed for every
        // piece without the end having been seen.
        ASSERT_TRUE(replay.ended());
        ASSERT_TRUE(sink.commit()) << sink.error();
        EXPECT_EQ(sink.rows(), k.rows.size());
        Db check(path);
        EXPECT_EQ(check.columns("t"), expectedColumns(k, raw)) << typed << raw;
        const Rows got = check.rows("t"), want = expectedRows(k, raw);
        // Equal sizes are required first, so that the index below stays inside both tables.
        ASSERT_EQ(got.size(), want.size());
        // Row by row and ending at the first difference, so a failure prints one row and its index
        // instead of two tables of thousands.
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
    }
}

TEST(SqliteSink, RowsKeptForTheImportThatAreDamagedGoInNowhere) {
    TempDir dir;
    auto db = smdcat::SqliteDatabase::open(dir / "damaged.db", nullptr);
    const Kept k = everyKind();
    smdcat::SqliteRows rows;
    // The batch is built without a sink, so that its bytes can be altered before any sink sees
    // them.
    rows.start(typesOf(k, false), k.origin);
    std::vector<C> cells;
    // view() refers to values that k holds, so k has to outlive the cells.
    for (const KeptCell& c : k.rows[0]) cells.push_back(c.view());
    rows.add(cells);
    const smdcat::SqliteRowBatch whole = rows.batch();
    // The values cut short; the first value (the text "Ann Lee") given a
    // type that is none, and its bytes cut off.
    std::string noType(whole.types);
    noType[0] = 9;
    // Three copies of the sound batch, each then damaged in a single part, so every check in the
    // sink is met on its own.
    smdcat::SqliteRowBatch cut = whole, noTypeBatch = whole, noText = whole;
    // One byte short is the least damage possible; a check that only looked for missing values as
    // a whole would let it through.
    cut.values = whole.values.substr(0, whole.values.size() - 1);
    noTypeBatch.types = noType;
    // Leaves "Ann" of the seven bytes of "Ann Lee", so the length kept for the value reaches past
    // the end of the texts.
    noText.texts = whole.texts.substr(0, 3);
    for (const smdcat::SqliteRowBatch& batch : {cut, noTypeBatch, noText}) {
        smdcat::SqliteSink sink(*db, "t", false, false);
        // Columns but no rows: this makes the table, so the batch that follows is the only source
        // of rows.
        feed(sink, Kept{k.columns, k.origin, {}, {}});
        sink.readyRows(batch);
        EXPECT_FALSE(sink.ok());
        EXPECT_EQ(sink.error(), "cannot insert record 1: the rows kept for the import are damaged");
        EXPECT_FALSE(sink.commit());
    }
    // Each sink made table t without replace, so the second and third passes would already fail
    // with another error if an earlier table had stayed.
    EXPECT_EQ(Db(dir / "damaged.db").tables(), std::vector<std::string>{});
}

TEST(SqliteDatabase, OpenRefusesWhatIsNotADatabaseAndNeverRemovesAFile) {
    TempDir dir;
    std::string error;
    // 600 bytes are more than the 100 of SQLite's file header, so the file is refused for what it
    // holds, not for being short.
    const std::string text = dir.put("notes.txt", std::vector<uint8_t>(600, 'x'));
    EXPECT_EQ(smdcat::SqliteDatabase::open(text, &error), nullptr);
    EXPECT_EQ(error, text + ": cannot use as SQLite database: file is not a database");
    // The refusal must leave the user's file exactly as it was.
    EXPECT_EQ(readFile(text), std::string(600, 'x'));

    EXPECT_EQ(smdcat::SqliteDatabase::open(dir / "no/such/dir.db", &error), nullptr);
    // The slash binds before the plus, so the path is joined first and the message then added to
    // it.
    EXPECT_EQ(error, dir / "no/such/dir.db" +
                         ": cannot use as SQLite database: unable to open database file");

    // One that it made and nothing went into stays, empty.
    const std::string fresh = dir / "fresh.db";
    // SQLite makes the file on opening but writes no page until something is stored, hence the
    // size of 0. Closing must not remove it.
    smdcat::SqliteDatabase::open(fresh, &error).reset();
    EXPECT_EQ(fs::file_size(fresh), 0u);
    {
        // An empty file counts as a valid, empty database, so the second opening has to work and
        // take a table.
        auto db = smdcat::SqliteDatabase::open(fresh, &error);
        smdcat::SqliteSink sink(*db, "t", false, false);
        feed(sink, everyKind());
        EXPECT_TRUE(sink.commit());
    }
    EXPECT_TRUE(fs::exists(fresh));
}

// ---------------------------------------------------------------------------
// smdcat --sqlite, end to end

TEST_F(SmdcatSqlite, ImportsEveryValueAsTheFilterDeliversIt) {
    const std::string mixed = dir.put("mixed.smd", mixedTable());
    const std::string db = dir / "out.db";
    // Three files in one run: each gets its own table, named after the file.
    const Outcome r =
        runSmdcat({"--sqlite", db, mixed, examples("customers.smd"), examples("parts_fixed.smd")});
    EXPECT_EQ(r.status, 0);
    // Compared whole, so the two example files must give no message of their own.
    EXPECT_EQ(r.err, mixedTableNotes(mixed));
    EXPECT_EQ(r.out, "");
    // The tables come back sorted by name, not in the order of the command line, where mixed was
    // first.
    EXPECT_EQ(Db(db).tables(), (std::vector<std::string>{"customers", "mixed", "parts_fixed"}));
    expectImported(db, "mixed", mixed);
    expectImported(db, "customers", examples("customers.smd"));
    expectImported(db, "parts_fixed", examples("parts_fixed.smd"));
    // The expectations spelled out for one row.
    EXPECT_EQ(Db(db).rows("mixed")[2],
              (std::vector<std::string>{"null", "null", "real:45000.5", "real:0.75",
                                        "text:two\nlines", "null", "real:-inf"}));

    const std::string rawDb = dir / "raw.db";
    EXPECT_EQ(runSmdcat({"--sqlite", rawDb, "--raw", mixed}).status, 0);
    // The last argument makes the expectation raw as well; without it the columns would be
    // expected in their usual types.
    expectImported(rawDb, "mixed", mixed, true);
}

TEST_F(SmdcatSqlite, TableNameComesFromTheFileOrFromTable) {
    // The ending .smd is dropped and the rest becomes the table name unchanged, with its quote,
    // semicolon and dashes.
    const std::string file = dir.put("it's; --x.smd", numbered(1, 2));
    const std::string db = dir / "names.db";
    EXPECT_EQ(runSmdcat({"--sqlite", db, file}).status, 0);
    EXPECT_EQ(runSmdcat({"--sqlite", db, "--table", "Other \"one\"", file}).status, 0);
    // Sorted by bytes, so the capital O comes before the small i.
    EXPECT_EQ(Db(db).tables(), (std::vector<std::string>{"Other \"one\"", "it's; --x"}));
    expectImported(db, "Other \"one\"", file);
}

// A name that SQLite takes as other than a file (":memory:", a "file:" URI)
// is refused, rather than made a file of that name in the working directory;
// given as a path, such a name is a file like any other.
TEST_F(SmdcatSqlite, ANameThatSqliteTakesAsNoFileIsRefused) {
    const std::string file = dir.put("n.smd", numbered(1, 2));
    const std::filesystem::path before = std::filesystem::current_path();
    // The working directory belongs to the whole process and is inherited by smdcat, so a file
    // made by mistake would land in the temporary directory. It is set back right after the three
    // runs, before any check can end the test.
    std::filesystem::current_path(dir.path());
    const Outcome memory = runSmdcat({"--sqlite", ":memory:", file});
    const Outcome uri = runSmdcat({"--sqlite", "file:x.db?mode=memory", file});
    const Outcome path = runSmdcat({"--sqlite", "./:memory:", file});
    std::filesystem::current_path(before);
    EXPECT_EQ(memory.status, 2);
    EXPECT_EQ(memory.err,
              "smdcat: --sqlite :memory:: SQLite takes this name as other than a file; name a "
              "database file (./:memory: for a file of that name)\n");
    EXPECT_EQ(uri.status, 2);
    EXPECT_NE(uri.err.find("SQLite takes this name as other than a file"), std::string::npos);
    // A file of that literal name would mean that the URI had been taken as a path after all.
    EXPECT_FALSE(fs::exists(dir / "file:x.db?mode=memory"));
    EXPECT_EQ(path.status, 0) << path.err;
    // Joined with the directory, the name is an ordinary path, so this opens the file and not a
    // database in memory.
    EXPECT_EQ(Db(dir / ":memory:").tables(), std::vector<std::string>{"n"});
}

TEST_F(SmdcatSqlite, AnExistingTableIsRefusedUnlessReplaced) {
    const std::string db = dir / "again.db";
    const std::string file = dir.put("t.smd", numbered(1, 3));
    ASSERT_EQ(runSmdcat({"--sqlite", db, file}).status, 0);
    // The same file name now holds other rows, 7 and 8 instead of 1 to 3, so an old table can be
    // told from a replaced one.
    dir.put("t.smd", numbered(7, 8));
    const std::string before = readFile(db);

    const Outcome refused = runSmdcat({"--sqlite", db, file});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "smdcat: " + file + ": not imported: table \"t\" already exists in " +
                               db + " (--replace replaces it)\n");
    // Not even a byte may change, so the refusal must come without anything being committed.
    EXPECT_EQ(readFile(db), before);

    const Outcome replaced = runSmdcat({"--sqlite", db, "--replace", file});
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(replaced.err, "");
    // Expects only the two new rows; the three old ones must be gone and not merely added to.
    expectImported(db, "t", file);
}

TEST_F(SmdcatSqlite, ADamagedFileIsRolledBackAndTheOthersGoIn) {
    const std::string db = dir / "mixed.db";
    const std::string good1 = dir.put("good1.smd", numbered(1, 3));
    const std::string bad = dir.put("bad.smd", numbered(1, 3));
    ASSERT_EQ(runSmdcat({"--sqlite", db, bad}).status, 0);  // an older, good import of bad.smd
    // Kept as reference: --replace drops this table before the damage is found, so it has to come
    // back through the rollback.
    const Rows old = Db(db).rows("bad");

    // Records 10 to 1400 are 1391, which is the number that the expected warning quotes.
    const SmdWriter cut = numbered(10, 1400);  // the import is well under way when the file ends
    dir.put("bad.smd", truncatedAfter(cut, 1300));
    const std::string empty = dir.put("empty.smd", std::vector<uint8_t>{});
    const std::string good2 = dir.put("good2.smd", mixedTable());
    // The two failing files stand between the good ones, so work done before a failure has to stay
    // and work after it has to go on.
    const Outcome r = runSmdcat({"--sqlite", db, "--replace", good1, bad, empty, good2});
    EXPECT_EQ(r.status, 1);
    // Messages follow the order of the files. The empty file gets a single line, while the damaged
    // one gets a warning and then the refusal.
    EXPECT_EQ(r.err, "smdcat: " + bad +
                         ": warning: the header declares 1391 records, but the file holds 1300\n"
                         "smdcat: " +
                         bad +
                         ": not imported, the database is left as it was\n"
                         "smdcat: " +
                         empty + ": the file is empty\n" + mixedTableNotes(good2));
    EXPECT_EQ(Db(db).tables(), (std::vector<std::string>{"bad", "good1", "good2"}));
    // The older import is back in full, although --replace was given.
    EXPECT_EQ(Db(db).rows("bad"), old);
    expectImported(db, "good1", good1);
    expectImported(db, "good2", good2);

    // Nothing at all changes when the only file fails.
    const std::string before = readFile(db);
    EXPECT_EQ(runSmdcat({"--sqlite", db, "--replace", bad}).status, 1);
    EXPECT_EQ(readFile(db), before);
    // A new database that nothing went into stays the empty file it was
    // made as: another import may be about to commit to it.
    EXPECT_EQ(runSmdcat({"--sqlite", dir / "never.db", bad, empty}).status, 1);
    EXPECT_EQ(fs::file_size(dir / "never.db"), 0u);
    EXPECT_EQ(Db(dir / "never.db").tables(), std::vector<std::string>{});
}

TEST_F(SmdcatSqlite, AFailedImportKeepsWhatAnotherCommittedToTheNewDatabase) {
    // Import A makes the new database and then waits for its standard input;
    // meanwhile import B commits a table to the same database and exits, and
    // only then does A's input end, empty, so that A fails.
    const std::string db = dir / "race.db";
    const std::string good = dir.put("good.smd", numbered(1, 3));
    // Within the script $0 is smdcat, $1 the database, $2 the good file and $3 the log. The loop
    // waits for the database to appear, at most 1000 times 0.01 seconds, so about 10 seconds, and
    // then goes on, so a failure cannot hang the test.
    const std::string script = R"(
        i=0
        while [ ! -e "$1" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done
        "$0" --sqlite "$1" "$2" >"$3" 2>&1
        echo "status $?" >>"$3"
    )";
    // The first argument after the script becomes $0. Import B writes only to the log, so the pipe
    // into A carries nothing, and A's input ends when the braces do. The status of a pipeline is
    // that of its last command, here A.
    const Outcome a = runProgram("/bin/sh", {"-c", "{ " + script + " } | \"$0\" --sqlite \"$1\" -",
                                             env("SMDCAT_PATH"), db, good, dir / "b.log"});
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.err, "smdcat: (standard input): the file is empty\n");
    // B's own output goes to the same log, so this also shows that B printed nothing.
    EXPECT_EQ(readFile(dir / "b.log"), "status 0\n");
    // A made the file and then failed, but must not remove it, since B's table is in it by now.
    ASSERT_TRUE(fs::exists(db));
    EXPECT_EQ(Db(db).tables(), std::vector<std::string>{"good"});
    expectImported(db, "good", good);
}

TEST_F(SmdcatSqlite, QuotesSemicolonsAndDashesInNamesAndValues) {
    // Values and names here try to end a quoted string or name, start a comment, or start a
    // statement of their own.
    SmdWriter w;
    w.column("we\"ird", format::kTypeText, 30)
        .column("semi;colon --x", format::kTypeText, 30)
        .column("it's", format::kTypeNumber, 8)
        .column("IT'S", format::kTypeText, 30);
    w.record(
        {W::text("'); DROP TABLE canary; --"), W::text("a;b--c"), W::number(1), W::text("x\"y")});
    w.record({W::text("back\\slash\\'"), W::text(";\n--\n"), W::null(), W::text("'';")});
    const std::string file = dir.put("hostile.smd", w);
    const std::string db = dir / "hostile.db";
    // The temporary object closes the database at the end of the statement, before smdcat opens
    // it.
    Db(db).exec("CREATE TABLE canary (x)");
    EXPECT_EQ(runSmdcat({"--sqlite", db, file}).status, 0);
    EXPECT_EQ(Db(db).tables(), (std::vector<std::string>{"canary", "hostile"}));
    // The null in the second record does not keep "it's" from being INTEGER. IT'S differs from it
    // only in case and so gets a suffix.
    EXPECT_EQ(Db(db).columns("hostile"),
              (std::vector<std::string>{"we\"ird TEXT", "semi;colon --x TEXT", "it's INTEGER",
                                        "IT'S_2 TEXT"}));
    expectImported(db, "hostile", file);

    // The same through SQL text and SQLite's parser.
    const Outcome sql = runSmdcat({"--format", "sql", file});
    EXPECT_EQ(sql.status, 0);
    // A database of its own in memory, so the script's table cannot meet the one that was
    // imported.
    Db loaded(":memory:");
    loaded.exec(sql.out);
    // Canary is not in this database, so a stray DROP TABLE in the script would fail in exec as
    // well.
    EXPECT_EQ(loaded.rows("hostile"), Db(db).rows("hostile"));
}

TEST_F(SmdcatSqlite, UsageAndDatabaseErrors) {
    const std::string a = dir.put("a.smd", numbered(1, 1));
    const std::string b = dir.put("b.smd", numbered(1, 1));
    fs::create_directory(dir / "sub");
    // A.smd and a.smd differ only in case, so their tables would be the same to SQLite. The
    // subdirectory keeps the two files apart on file systems that ignore case.
    const std::string a2 = dir.put("sub/A.smd", numbered(1, 1));
    const std::string db = dir / "u.db";
    // Both names have 64 characters and differ only in the last, the first one beyond PostgreSQL's
    // 63 bytes.
    const std::string longA = dir.put(std::string(63, 'n') + "a.smd", numbered(1, 1));
    const std::string longB = dir.put(std::string(63, 'n') + "b.smd", numbered(1, 1));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // empty: only the status is checked
    };
    // Status 2 stands for a command line refused as a whole, 1 for a run that failed, and 0 for a
    // close relative of a refused case that has to be accepted. Files made by dir.put inside the
    // list exist before the first run, and elements are evaluated in order, so later entries can
    // name them by path.
    const Case cases[] = {
        {{"--sqlite", db, a, a2},
         2,
         "smdcat: " + a + " and " + a2 + " would both go into table \"A\"\n"},
        {{"--format", "sql", a, a2}, 2, ""},
        {{"--sqlite", db, "--format", "csv", a}, 2, ""},
        {{"--sqlite", db, "--schema", a}, 2, ""},
        {{"--sqlite", db, "-o", dir / "o", a}, 2, ""},
        {{"--dialect", "postgresql", a}, 2, "smdcat: --dialect is for --format sql\n"},
        {{"--format", "sql", "--dialect", "nosuch", a}, 2, ""},
        {{"--replace", a},
         2,
         "smdcat: --replace and --table are for --sqlite, --postgres and --format sql\n"},
        // Options that do not apply to the output are refused, not ignored.
        {{"--null", "x", "--sqlite", db, a}, 2, ""},
        {{"--null", "x", "--format", "sql", a}, 2, ""},
        {{"--null", "x", "--format", "json", a}, 2, ""},
        {{"--null", "x", "--format", "ndjson", a}, 2, ""},
        {{"--no-header", "--sqlite", db, a}, 2, ""},
        {{"--no-header", "--format", "sql", a}, 2, ""},
        {{"--append", a}, 2, "smdcat: --append is for --sqlite and --postgres\n"},
        {{"--append", "--format", "sql", a}, 2, ""},
        {{"--append", "--replace", "--sqlite", db, a}, 2, ""},
        {{"--no-infer", a}, 2, ""},
        {{"--source-column", "f", "--format", "csv", a}, 2, ""},
        {{"--source-column", "", "--sqlite", db, a}, 2, ""},
        {{"--inserts", "--format", "sql", a}, 2, ""},
        {{"--inserts", "--sqlite", db, a}, 2, ""},
        {{"--ddl", "--format", "csv", a}, 2, ""},
        {{"--ddl", "--sqlite", db, a}, 2, ""},
        {{"--ddl", "--schema", a}, 2, ""},
        {{"--ddl", "--info", a}, 2, ""},
        {{"--ddl", "-o", dir / "o", a}, 2, ""},
        {{"--schema", "--format", "sql", a},
         2,
         "smdcat: --schema does not take --format sql; --ddl writes the CREATE TABLE "
         "statements\n"},
        {{"--info", "--format", "sql", a}, 2, ""},
        {{"--ddl", "--replace", a}, 2, ""},
        {{"--ddl", "--dialect", "postgresql", "--inserts", a}, 2, ""},
        // PostgreSQL sees names cut to 63 bytes: these two would be one table.
        {{"--format", "sql", "--dialect", "postgresql", longA, longB},
         2,
         "smdcat: " + longA + " and " + longB + " would both go into table \"" +
             std::string(63, 'n') + "\"\n"},
        {{"--format", "sql", longA, longB}, 0, ""},
        // A script's bare "pg_class" would be the catalog.
        {{"--format", "sql", "--dialect", "postgresql", "--table", "pg_class", a}, 2, ""},
        {{"--format", "sql", "--table", "pg_class", a}, 0, ""},
        // --names: for the outputs that make tables; two files whose names
        // come out alike in the style are refused before anything is written.
        {{"--names", "snake", a},
         2,
         "smdcat: --names is for --sqlite, --postgres and --format sql, which make tables\n"},
        {{"--names", "upper", "--sqlite", db, a}, 2, ""},
        {{"--names", "snake", "--sqlite", db, dir.put("x y.smd", numbered(1, 1)),
          dir.put("x-y.smd", numbered(1, 1))},
         2,
         "smdcat: " + dir / "x y.smd" + " and " + dir / "x-y.smd" +
             " would both go into table \"x_y\"\n"},
        {{"--format", "sql", dir / "x y.smd", dir / "x-y.smd"}, 0, ""},
        // A script's "pg_class" folded from the file's name is the catalog too.
        {{"--format", "sql", "--dialect", "postgresql", dir.put("PG_Class.smd", numbered(1, 1))},
         2,
         ""},
        {{"--format", "sql", "--dialect", "postgresql", "--names", "asis", dir / "PG_Class.smd"},
         0,
         ""},
        {{"--sqlite", "", a}, 2, ""},
        {{"--sqlite", a, b},
         1,
         "smdcat: " + a + ": cannot use as SQLite database: file is not a database\n"},
    };
    for (const Case& c : cases) {
        const Outcome r = runSmdcat(c.args);
        std::string label;
        // The label is the whole command line, so a failing case can be found; this a hides the
        // file path of the same name inside the loop.
        for (const std::string& a : c.args) label += a + " ";
        EXPECT_EQ(r.status, c.status) << label;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << label;
        }
        // Even where the wording is left open, a refusal must not be silent.
        if (c.status == 2) {
            EXPECT_NE(r.err, "");
        }
    }
    // Every case that names db is refused with status 2, so the database must not even have been
    // created.
    EXPECT_FALSE(fs::exists(db));
    // The last case offered a.smd itself as the database; its bytes have to be those the writer
    // makes for the same records.
    EXPECT_EQ(readFile(a), [] {
        const auto bytes = numbered(1, 1).build();
        return std::string(bytes.begin(), bytes.end());
    }());
}

}  // namespace
