// SPDX-License-Identifier: MIT
// --on-error stop|file|rows into SQLite: a table someone designed, whose
// rules refuse some rows; the rows it takes go in and the others are set
// aside with --reject (null kept apart from empty text, the record number
// and the database's reason), counted in the manifest; stop ends the run at
// the first failed file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sql_test_support.h"

namespace {

using namespace sqltest;

class OnError : public SmdcatSqlite {
  protected:
    // n odd only, s never null: rows 2, 4 and the null one are refused.
    std::string designed(const std::string& name) {
        const std::string db = dir / (name + ".db");
        Db(db).exec("CREATE TABLE t (n INTEGER CHECK (n % 2 = 1), s TEXT NOT NULL)");
        return db;
    }
    static SmdWriter rows() {
        SmdWriter w;
        w.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 8);
        w.record({W::number(1), W::text("one")})
            .record({W::number(2), W::text("")})
            .record({W::number(3), W::text("three")})
            .record({W::number(4), W::null()})
            .record({W::number(5), W::null()});
        return w;
    }
    nlohmann::json manifestEntry(const std::string& path, size_t i = 0) const {
        return nlohmann::json::parse(readFile(path))["files"][i];
    }
};

TEST_F(OnError, RowsKeepsWhatTheTableTakesAndSetsTheRestAside) {
    const std::string file = dir.put("t.smd", rows());
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const std::string db = designed(std::string("j") + jobs), rejects = dir / "rejects",
                          manifest = dir / "m.json";
        fs::remove_all(rejects);
        const Outcome r =
            runSmdcat({"--sqlite", db, "--append", "--on-error", "rows", "--reject", rejects, "-j",
                       jobs, "--manifest", manifest, file, dir.put("u.smd", numbered(7, 7))});
        EXPECT_EQ(r.status, 1);  // a row was set aside
        EXPECT_EQ(r.err, "smdcat: " + file + ": 3 rows refused by the database were set aside\n");
        EXPECT_EQ(Db(db).rows("t"), (Rows{{"int:1", "text:one"}, {"int:3", "text:three"}}));
        EXPECT_EQ(readFile(rejects + "/t.reject.csv"), "n,s\n2,\"\"\n4,\n5,\n");
        EXPECT_EQ(readFile(rejects + "/t.reject.log"),
                  "record 2: CHECK constraint failed: n % 2 = 1\n"
                  "record 4: NOT NULL constraint failed: t.s\n"
                  "record 5: NOT NULL constraint failed: t.s\n");
        const nlohmann::json e = manifestEntry(manifest);
        EXPECT_EQ(e["status"], "converted");
        EXPECT_EQ(e["records_written"], 2);
        EXPECT_EQ(e["rows_rejected"], 3);
        EXPECT_EQ(manifestEntry(manifest, 1)["rows_rejected"], 0);
        EXPECT_FALSE(fs::exists(rejects + "/u.reject.csv"));  // nothing of it refused

        // --append keeps the ledger, whose rows are the rows that went in; a
        // second run finds both files there and sets nothing aside again.
        EXPECT_EQ(Db(db).query("SELECT target, rows FROM smdcat_loads ORDER BY target"),
                  (Rows{{"text:t", "int:2"}, {"text:u", "int:1"}}));
        fs::remove_all(rejects);
        const Outcome again =
            runSmdcat({"--sqlite", db, "--append", "--on-error", "rows", "--reject", rejects, "-j",
                       jobs, "--skip-existing", file, dir / "u.smd"});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.err, "");
        EXPECT_FALSE(fs::exists(rejects + "/t.reject.csv"));
        // Touched, the file is read again and found the same: still nothing set aside.
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
        const Outcome touched =
            runSmdcat({"--sqlite", db, "--append", "--on-error", "rows", "--reject", rejects, "-j",
                       jobs, "--skip-existing", file});
        EXPECT_EQ(touched.status, 0) << touched.err;
        EXPECT_EQ(touched.err, "");
        EXPECT_FALSE(fs::exists(rejects + "/t.reject.csv"));
        EXPECT_EQ(Db(db).rows("t").size(), 2U);
    }

    // --offset: the records keep their numbers.
    const std::string db = designed("offset"), rejects = dir / "offset";
    EXPECT_EQ(runSmdcat({"--sqlite", db, "--append", "--on-error", "rows", "--reject", rejects,
                         "--offset", "2", file})
                  .status,
              1);
    EXPECT_EQ(readFile(rejects + "/t.reject.log").substr(0, 9), "record 4:");
}

TEST_F(OnError, FileRollsBackAndStopEndsTheRun) {
    const std::string file = dir.put("t.smd", rows());
    const std::string db = designed("file");
    const Outcome r = runSmdcat({"--sqlite", db, "--append", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Db(db).rows("t"), Rows{});

    // A damaged file: with rows the records there are go in, and it is damaged,
    // counted as written alike by one reader and by workers beside another file.
    const std::string cut = dir.put("cut.smd", truncatedAfter(numbered(1, 7), 3));
    const std::string other = dir.put("other.smd", numbered(1, 2));
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const std::string db = dir / (std::string("cut") + jobs + ".db"),
                          manifest = dir / "cut.json";
        EXPECT_EQ(runSmdcat({"--sqlite", db, "--on-error", "rows", "--manifest", manifest, "-j",
                             jobs, cut, other})
                      .status,
                  1);
        EXPECT_EQ(Db(db).rows("cut").size(), 3u);
        EXPECT_EQ(manifestEntry(manifest)["status"], "damaged");
        EXPECT_EQ(manifestEntry(manifest)["records_written"], 3);
        EXPECT_EQ(manifestEntry(manifest, 1)["records_written"], 2);
    }
    EXPECT_EQ(runSmdcat({"--sqlite", dir / "cut2.db", cut}).status, 1);
    EXPECT_EQ(Db(dir / "cut2.db").tables(), std::vector<std::string>{});

    // stop: nothing after the first file that failed, even with workers.
    const std::string a = dir.put("a.smd", numbered(1, 1)), c = dir.put("c.smd", numbered(3, 3));
    const std::string stopped = dir / "stop.db";
    const Outcome stop =
        runSmdcat({"--sqlite", stopped, "--on-error", "stop", "-j", "4", a, cut, c});
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(Db(stopped).tables(), std::vector<std::string>{"a"});
    EXPECT_EQ(runSmdcat({"--sqlite", dir / "go.db", a, cut, c}).status, 1);
    EXPECT_EQ(Db(dir / "go.db").tables(), (std::vector<std::string>{"a", "c"}));
}

// The reject files of an earlier run are replaced both, or, when one may
// not be (read-only), neither, and the file is not loaded.
TEST_F(OnError, RejectFilesReplaceAnEarlierRunsBothOrNeither) {
    const std::string file = dir.put("t.smd", rows());
    const std::string rejects = dir / "rejects", csv = rejects + "/t.reject.csv",
                      log = rejects + "/t.reject.log";
    fs::create_directory(rejects);
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly);
        writeFile(csv, "earlier csv\n");
        writeFile(log, "earlier log\n");
        if (readOnly) fs::permissions(log, fs::perms::owner_read);
        const std::string db = designed(readOnly ? "ro" : "rw");
        const Outcome r = runSmdcat(
            {"--sqlite", db, "--append", "--on-error", "rows", "--reject", rejects, file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(readFile(csv) == "earlier csv\n", readOnly);
        EXPECT_EQ(readFile(log) == "earlier log\n", readOnly);
        EXPECT_EQ(Db(db).rows("t").size(), readOnly ? 0u : 2u);
        fs::permissions(log, fs::perms::owner_all);
    }
}

TEST_F(OnError, IsRefusedWhereItHasNoPlace) {
    const std::string a = dir.put("a.smd", numbered(1, 1));
    const std::string other = (dir.path() / "x").string();
    fs::create_directory(other);
    const std::string b = other + "/a.smd";
    fs::copy_file(a, b);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    std::vector<Case> cases = {
        {{"--on-error", "rows", a},
         "--on-error is for --sqlite and --postgres, which load each file in a transaction"},
        {{"--sqlite", dir / "x.db", "--reject", dir / "r", a},
         "--reject is for --on-error rows, which sets refused rows aside"},
        {{"--sqlite", dir / "x.db", "--table", "t", "--on-error", "rows", "--reject", dir / "r", a,
          b},
         a + " and " + b + " would both set their refused rows aside in a.reject.csv"},
    };
    for (const Case& c : cases) {
        const Outcome r = runSmdcat(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, "smdcat: " + c.message + "\n");
    }
    EXPECT_EQ(runSmdcat({"--sqlite", dir / "x.db", "--on-error", "sometimes", a}).status, 2);
}

}  // namespace
