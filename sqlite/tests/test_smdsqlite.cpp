// SPDX-License-Identifier: MIT
// The extension's cursors and position index, in process, so that the
// sanitizer builds run them too (python/tests holds the behaviour as users
// see it): lookups in any order and through statements open at once give the
// rows of a plain scan, a file replaced under the connection is read as it
// now is, and many tables do not starve the process of descriptors.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "reader/smd_format.h"
#include "support/smd_writer.h"

namespace {

using smdtest::Cell;
using smdtest::SmdWriter;
namespace format = smd::format;

// id = first + i, label "r<id>", for i below rows.
SmdWriter numbered(int rows, int first = 1) {
    // The label column is 12 wide, so every label the tests make fits, the longest being five
    // characters such as "r5300".
    SmdWriter w;
    w.column("id", format::kTypeNumber, 8).column("label", format::kTypeText, 12);
    for (int i = 0; i < rows; ++i) {
        const int id = first + i;
        w.record({Cell::number(id), Cell::text("r" + std::to_string(id))});
    }
    return w;
}

// Truncates an existing file in place, so the path that a table was created with stays the same.
// The temporary stream is destroyed at the end of the statement, which flushes and closes it
// before a query can read the file.
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Gives each test an in-memory database with the extension loaded and a directory of its own. The
// process id and the test's name in the directory's name keep tests run in parallel apart.
class Extension : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("smdsqlite-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        // SQLite refuses to load extensions by default, so this has to come before the load.
        sqlite3_enable_load_extension(db_, 1);
        char* error = nullptr;
        ASSERT_EQ(sqlite3_load_extension(db_, SMD_SQLITE_EXTENSION_PATH, nullptr, &error),
                  SQLITE_OK)
            << (error != nullptr ? error : "");
    }
    void TearDown() override {
        // sqlite3_close refuses with SQLITE_BUSY while a statement is left unfinalized, so each
        // test finalizes what it prepares. The connection goes before the files its tables read.
        sqlite3_close(db_);
        std::filesystem::remove_all(dir_);
    }

    // Writes the file, then declares the table over it. The name serves unquoted as the SQL
    // identifier and as the file's stem; the returned path lets a test overwrite the file later.
    std::string table(const std::string& name, const SmdWriter& w) {
        const std::filesystem::path path = dir_ / (name + ".smd");
        writeFile(path, w.build());
        exec("CREATE VIRTUAL TABLE " + name + " USING smd(file='" + path.string() + "')");
        return path.string();
    }

    // A failed ASSERT returns from this helper only: the test is marked as failed, but its next
    // statement still runs.
    void exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << sql << ": " << (error != nullptr ? error : "");
    }

    // The caller owns the statement and must finalize it; it is null when the SQL does not
    // compile.
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
        return s;
    }

    // The first column of every row; the step's final result in *rc.
    static std::vector<int64_t> ids(sqlite3_stmt* s, int* rc = nullptr) {
        std::vector<int64_t> out;
        int r;
        while ((r = sqlite3_step(s)) == SQLITE_ROW) out.push_back(sqlite3_column_int64(s, 0));
        // The reset lets the caller bind new values and run the statement again. After a failed
        // step it keeps the connection's error, so sqlite3_errmsg still gives the message
        // afterwards.
        sqlite3_reset(s);
        if (rc != nullptr) *rc = r;
        return out;
    }

    // The final step's code is not passed on, so an error shows up as missing rows in the
    // comparison.
    std::vector<int64_t> query(const std::string& sql) {
        sqlite3_stmt* s = prepare(sql);
        std::vector<int64_t> out = ids(s);
        sqlite3_finalize(s);
        return out;
    }

    std::filesystem::path dir_;
    sqlite3* db_ = nullptr;
};

// The expected rowids of a 1000-row table: range(999, 1003) is {999, 1000}, while range(0, 0) and
// any range with from above to are empty.
std::vector<int64_t> range(int64_t from, int64_t to) {  // from..to inclusive, within 1..1000
    std::vector<int64_t> out;
    for (int64_t i = std::max<int64_t>(from, 1); i <= std::min<int64_t>(to, 1000); ++i) {
        out.push_back(i);
    }
    return out;
}

TEST_F(Extension, LookupsInAnyOrderGiveTheScansRows) {
    table("m", numbered(1000));
    exec("CREATE VIRTUAL TABLE raw USING smd(file='" + (dir_ / "m.smd").string() + "', raw=1)");
    sqlite3_stmt* eq = prepare("SELECT id FROM m WHERE rowid = ?1");
    sqlite3_stmt* after = prepare("SELECT id FROM m WHERE rowid > ?1 LIMIT 3");
    sqlite3_stmt* between = prepare("SELECT rowid FROM raw WHERE rowid BETWEEN ?1 AND ?2");
    // The fixed seed repeats the same sequence of lookups from run to run, so a failure can be
    // reproduced.
    std::mt19937 random(12345);
    // Reaches past both ends of the rowids 1 to 1000, so lookups that find nothing are covered as
    // well.
    std::uniform_int_distribution<int> row(-2, 1003);
    for (int i = 0; i < 400; ++i) {
        const int n = row(random);
        sqlite3_bind_int(eq, 1, n);
        EXPECT_EQ(ids(eq), range(n, n)) << "rowid = " << n;
        sqlite3_bind_int(after, 1, n);
        std::vector<int64_t> next = range(n + 1, 1000);
        // Mirrors LIMIT 3: n = -2 leaves {1, 2, 3}, n = 998 leaves {999, 1000} and n = 1000 leaves
        // nothing.
        next.resize(std::min<size_t>(next.size(), 3));
        EXPECT_EQ(ids(after), next) << "rowid > " << n;
        // The remainder keeps its sign, so m runs from n - 2 to n + 129. When m is below n, both
        // BETWEEN and range give no rows.
        const int m = n + row(random) % 130;
        sqlite3_bind_int(between, 1, n);
        sqlite3_bind_int(between, 2, m);
        EXPECT_EQ(ids(between), range(n, m)) << n << " to " << m;
    }
    sqlite3_finalize(eq);
    sqlite3_finalize(after);
    sqlite3_finalize(between);
}

TEST_F(Extension, StatementsOpenAtOnceShareTheIndex) {
    table("m", numbered(1000));
    sqlite3_stmt* forward = prepare("SELECT id FROM m");
    sqlite3_stmt* lookup = prepare("SELECT id FROM m WHERE rowid = ?1");
    for (int i = 1; i <= 1000; ++i) {
        // The scan stays open across all the lookups below, and must still continue with exactly
        // the next row.
        ASSERT_EQ(sqlite3_step(forward), SQLITE_ROW);
        ASSERT_EQ(sqlite3_column_int64(forward, 0), i);
        // Behind, at and ahead of the scan, which saves positions meanwhile.
        for (const int n : {i / 2 + 1, i, std::min(1000, i * 7 % 1000 + 1)}) {
            // At i = 200 the lookups go to 101, 200 and 401; at i = 150 the third wraps round to
            // 51, behind the scan.
            sqlite3_bind_int(lookup, 1, n);
            ASSERT_EQ(ids(lookup), std::vector<int64_t>{n});
        }
    }
    EXPECT_EQ(sqlite3_step(forward), SQLITE_DONE);
    sqlite3_finalize(forward);
    sqlite3_finalize(lookup);
    // Two cursors on one table within a single statement: rows 1, 2 and 3 of a look up 1000, 999
    // and 998 in b, backwards while a moves forwards.
    EXPECT_EQ(query("SELECT b.id FROM m a JOIN m b ON b.rowid = 1001 - a.rowid WHERE a.rowid < 4"),
              (std::vector<int64_t>{1000, 999, 998}));
}

TEST_F(Extension, AReplacedFileIsReadAsItNowIs) {
    const std::string path = table("m", numbered(1000));
    EXPECT_EQ(query("SELECT count(*) FROM m"), std::vector<int64_t>{1000});
    // Fewer records, other ids: the saved positions are refused and dropped.
    writeFile(path, numbered(300, 5001).build());
    EXPECT_EQ(query("SELECT id FROM m WHERE rowid = 900"), std::vector<int64_t>{});
    // Ids now start at 5001, so row 200 holds 5001 + 199 = 5200; an answer of 200 would come from
    // the old content.
    EXPECT_EQ(query("SELECT id FROM m WHERE rowid = 200"), std::vector<int64_t>{5200});
    EXPECT_EQ(query("SELECT count(*) FROM m WHERE rowid > 250"), std::vector<int64_t>{50});

    SmdWriter other;
    other.column("label", format::kTypeText, 12).record({Cell::text("x")});
    writeFile(path, other.build());
    // The table was declared with id and label, and the file now has label alone. Preparing still
    // succeeds; the mismatch is reported by the first step.
    sqlite3_stmt* s = prepare("SELECT * FROM m");
    EXPECT_EQ(sqlite3_step(s), SQLITE_ERROR);
    EXPECT_NE(std::string(sqlite3_errmsg(db_)).find("its columns have changed"), std::string::npos)
        << sqlite3_errmsg(db_);
    sqlite3_finalize(s);
}

// The descriptors open now.
int openDescriptors() {
    int n = 0;
    // The iterator holds a descriptor on the directory while it runs, so the count includes that
    // one too.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

TEST_F(Extension, ManyTablesKeepFewFilesOpen) {
    // Far more tables than the descriptors left: each scanned, then SQLite's
    // own files still open, and every table still reads.
    constexpr int kTables = 300;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = static_cast<rlim_t>(openDescriptors()) + 100;
    // Makes sure that the soft limit really goes down; the hard limit is left alone, so the old
    // value can be set again.
    ASSERT_LT(lowered.rlim_cur, before.rlim_cur);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // The limit holds for the whole process, so the destructor restores it even when an ASSERT
    // leaves the test early.
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{before};

    // Row counts cycle through 3 to 7, so a mix-up between neighbouring tables changes the result.
    for (int i = 0; i < kTables; ++i) table("t" + std::to_string(i), numbered(3 + i % 5));
    // The second round returns to tables after all the others have been read in between.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kTables; ++i) {
            EXPECT_EQ(query("SELECT count(*) FROM t" + std::to_string(i) + " WHERE rowid >= 1"),
                      std::vector<int64_t>{3 + i % 5})
                << "round " << round << ", table " << i << ": " << sqlite3_errmsg(db_);
        }
        // A database on disk needs descriptors of its own. Each round uses a new file, since the
        // copy table made in the first one would still be there.
        exec("ATTACH '" + (dir_ / ("real" + std::to_string(round) + ".db")).string() + "' AS real");
        exec("CREATE TABLE real.copy AS SELECT * FROM t7");
        exec("INSERT INTO real.copy SELECT * FROM t8");
        EXPECT_EQ(query("SELECT count(*) FROM real.copy"), std::vector<int64_t>{5 + 6});
        exec("DETACH real");
    }
    // One statement over every table, one after the other: a scan that has
    // ended gives its file back, so the statement holds no more than the
    // tables it is reading at once.
    std::string all = "SELECT sum(n) FROM (";
    int64_t rows = 0;
    for (int i = 0; i < kTables; ++i) {
        all += (i > 0 ? " UNION ALL " : "") + ("SELECT count(*) AS n FROM t" + std::to_string(i));
        // The 300 tables are 60 cycles of 3 + 4 + 5 + 6 + 7, so the sum comes to 1500.
        rows += 3 + i % 5;
    }
    EXPECT_EQ(query(all + ")"), std::vector<int64_t>{rows}) << sqlite3_errmsg(db_);
    // The limit was the starting count plus 100, so this allows fewer than 50 descriptors more
    // than at the start.
    EXPECT_LT(openDescriptors(), static_cast<int>(lowered.rlim_cur) - 50);
}

TEST_F(Extension, ADamagedFileFailsEachScanThatReachesItsEnd) {
    SmdWriter w = numbered(200);
    std::vector<uint8_t> bytes = w.build();
    // Offsets count from 0, so entry 150 is where record 151 begins; the header still declares 200
    // records.
    bytes.resize(w.blockOffsets()[150]);  // the file ends after record 150
    writeFile(dir_ / "d.smd", bytes);
    exec("CREATE VIRTUAL TABLE d USING smd(file='" + (dir_ / "d.smd").string() + "')");
    sqlite3_stmt* all = prepare("SELECT id FROM d WHERE rowid > ?1");
    // From 150 and 160 no row is left to return, yet the scan must report the damage rather than
    // end as an empty result.
    for (const int from : {0, 100, 149, 150, 160}) {
        sqlite3_bind_int(all, 1, from);
        int rc = 0;
        EXPECT_EQ(ids(all, &rc), range(from + 1, 150));
        EXPECT_EQ(rc, SQLITE_ERROR);
        EXPECT_NE(std::string(sqlite3_errmsg(db_))
                      .find("the header declares 200 records, but the "
                            "file holds 150"),
                  std::string::npos)
            << sqlite3_errmsg(db_);
    }
    sqlite3_finalize(all);
    // The last whole record can still be looked up by its rowid.
    EXPECT_EQ(query("SELECT id FROM d WHERE rowid = 150"), std::vector<int64_t>{150});
}

}  // namespace
