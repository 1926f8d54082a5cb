// SPDX-License-Identifier: MIT
// --on-error stop|file|rows into SQLite and the private PostgreSQL server: a
// table someone designed, whose rules refuse some rows; the rows it takes go
// in and the others are set aside with --reject (null kept apart from empty
// text, the record number and the database's reason), counted in the
// manifest; stop ends the run at the first failed file.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "destinations/row_batch.h"
#include "pg_test_support.h"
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

    // A damaged file: with rows the records there are go in, and it is damaged.
    const std::string cut = dir.put("cut.smd", truncatedAfter(numbered(1, 7), 3));
    const std::string manifest = dir / "cut.json";
    EXPECT_EQ(
        runSmdcat({"--sqlite", dir / "cut.db", "--on-error", "rows", "--manifest", manifest, cut})
            .status,
        1);
    EXPECT_EQ(Db(dir / "cut.db").rows("cut").size(), 3u);
    EXPECT_EQ(manifestEntry(manifest)["status"], "damaged");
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
    const Case cases[] = {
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

// The splitting alone, against a server that refuses some rows of each send
// and names the first of them (or not): every refused row found, every
// other taken once, and the sends bounded.
TEST(RowBatch, SplittingFindsEachRefusedRowInFewSends) {
    struct Case {
        std::vector<size_t> bad;
        bool named;  // the server says which row it refused
        size_t maxSends;
    };
    const Case cases[] = {
        {{}, true, 1},
        {{0}, true, 3},
        {{999}, true, 3},
        {{500}, false, 2 * 10 + 1},
        {{1, 2, 3, 500, 501, 998, 999}, true, 60},
        {{1, 2, 3, 500, 501, 998, 999}, false, 7 * 2 * 10 + 1},
    };
    for (const Case& c : cases) {
        smdcat::RowBatch batch;
        for (size_t i = 0; i < 1000; ++i) batch.add(i + 1, std::to_string(i) + "\n");
        std::vector<size_t> taken, refused;
        size_t sends = 0;
        const smdcat::BatchSend send =
            [&](std::string_view rows) -> std::optional<smdcat::Refusal> {
            ++sends;
            std::vector<size_t> these;
            for (size_t at = 0; at < rows.size();) {
                const size_t nl = rows.find('\n', at);
                these.push_back(std::stoul(std::string(rows.substr(at, nl - at))));
                at = nl + 1;
            }
            for (size_t i = 0; i < these.size(); ++i) {
                if (std::find(c.bad.begin(), c.bad.end(), these[i]) != c.bad.end()) {
                    return smdcat::Refusal{"bad " + std::to_string(these[i]), c.named ? i + 1 : 0};
                }
            }
            taken.insert(taken.end(), these.begin(), these.end());
            return std::nullopt;
        };
        const smdcat::RowReject reject = [&](size_t row, const std::string& reason) {
            EXPECT_EQ(reason, "bad " + std::to_string(row));
            refused.push_back(row);
            return true;
        };
        EXPECT_TRUE(
            smdcat::sendSplitting(batch, 0, batch.size(), send, reject, [] { return false; }));
        EXPECT_EQ(refused, c.bad);
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(taken.size() + refused.size(), 1000u);
        EXPECT_TRUE(std::adjacent_find(taken.begin(), taken.end()) == taken.end());
        EXPECT_LE(sends, c.maxSends) << c.bad.size() << (c.named ? " named" : "");
    }
}

using PgOnError = ServerSuite<true>;

// Batches that the server refuses are split down to the refused rows: a few
// among thousands, at the edges of a batch too, and every other row in, in
// its order.
TEST_F(PgOnError, RowsFindsTheRefusedRowsOfEachBatch) {
    if (!ready()) return;
    TempDir dir;
    const std::vector<int> bad = {1, 2, 777, 2048, 2049, 4999, 5000};
    // 500 bytes a row: two batches of COPY.
    const std::string padding(495, 'x');
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 600);
    for (int i = 1; i <= 5000; ++i) {
        const bool refused = i != 777 && std::find(bad.begin(), bad.end(), i) != bad.end();
        w.record({W::number(i), refused ? W::null() : W::text("r" + std::to_string(i) + padding)});
    }
    const std::string file = dir.put("many.smd", w);
    server().query("DROP TABLE IF EXISTS many");
    server().query("CREATE TABLE many (n bigint CHECK (n <> 777), s text NOT NULL)");
    const std::string rejects = dir / "rejects", manifest = dir / "m.json";
    const Outcome r = runSmdcat({"--postgres", server().conninfo(), "--append", "--on-error",
                                 "rows", "--reject", rejects, "--manifest", manifest, file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "smdcat: " + file + ": 7 rows refused by the database were set aside\n");
    EXPECT_EQ(server().query("SELECT count(*), sum(n) FROM many"),
              std::vector<std::string>{"4993,12487624"});
    EXPECT_EQ(server().query("SELECT n FROM many ORDER BY ctid LIMIT 2"),
              (std::vector<std::string>{"3", "4"}));
    const std::vector<std::string> log = lines(readFile(rejects + "/many.reject.log"));
    ASSERT_EQ(log.size(), bad.size());
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_EQ(log[i].substr(0, log[i].find(':')), "record " + std::to_string(bad[i]));
    }
    EXPECT_NE(log[2].find("violates check constraint"), std::string::npos) << log[2];
    EXPECT_NE(log[0].find("null value in column \"s\""), std::string::npos) << log[0];
    EXPECT_EQ(lines(readFile(rejects + "/many.reject.csv"))[3], "777,r777" + padding);
    const nlohmann::json e = nlohmann::json::parse(readFile(manifest))["files"][0];
    EXPECT_EQ(e["records_written"], 4993);
    EXPECT_EQ(e["rows_rejected"], 7);

    // Without rows the file goes back whole.
    server().query("TRUNCATE many");
    EXPECT_EQ(runSmdcat({"--postgres", server().conninfo(), "--append", file}).status, 1);
    EXPECT_EQ(server().query("SELECT count(*) FROM many"), std::vector<std::string>{"0"});
}

}  // namespace

namespace {

using namespace sqltest;
using PgNul = ServerSuite<true>;

// A text that holds U+0000 (here from a UTF-7 file), which PostgreSQL cannot
// store: the file fails; with --on-error rows its row is set aside; --nul
// strip or replace mends the text instead, and the manifest counts it.
TEST_F(PgNul, ANulInATextFailsItsRowOrIsMended) {
    if (!ready()) return;
    TempDir dir;
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 16);
    w.record({W::number(1), W::text("a+AAA-b")}).record({W::number(2), W::text("plain")});
    const std::string file = dir.put("nul.smd", w);
    const Outcome csv = runSmdcat({"--encoding", "UTF-7", "--format", "csv", file});
    ASSERT_EQ(hex(csv.out), hex(std::string("n,s\n1,a\0b\n2,plain\n", 18))) << csv.err;

    const auto load = [&](std::vector<std::string> extra) {
        server().query("DROP TABLE IF EXISTS nul");
        std::vector<std::string> args{"--postgres", server().conninfo(), "--encoding",
                                      "UTF-7",      "--manifest",        dir / "m.json"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(file);
        return runSmdcat(args);
    };
    const Outcome plain = load({});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("0x00"), std::string::npos) << plain.err;
    EXPECT_EQ(server().query("SELECT count(*) FROM pg_class WHERE relname = 'nul'"),
              std::vector<std::string>{"0"});

    EXPECT_EQ(load({"--on-error", "rows"}).status, 1);
    EXPECT_EQ(server().query("SELECT n, s FROM nul"), std::vector<std::string>{"2,plain"});

    struct Case {
        const char* how;
        std::string text;
        std::string note;
    };
    for (const Case& c : {Case{"strip", "ab", "taken out"}, Case{"replace",
                                                                 "a\xEF\xBF\xBD"
                                                                 "b",
                                                                 "written as U+FFFD"}}) {
        const Outcome r = load({"--nul", c.how});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err,
                  "smdcat: " + file + ": note: 1 NUL byte in texts " + c.note + " (--nul)\n");
        EXPECT_EQ(server().query("SELECT n, s FROM nul ORDER BY n"),
                  (std::vector<std::string>{"1," + c.text, "2,plain"}));
        EXPECT_EQ(nlohmann::json::parse(readFile(dir / "m.json"))["files"][0]["nul_bytes"], 1);
    }
    EXPECT_EQ(runSmdcat({"--nul", "strip", "--sqlite", dir / "x.db", file}).status, 2);
}

}  // namespace
