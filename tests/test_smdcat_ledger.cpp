// SPDX-License-Identifier: MIT
// The load ledger: four smdcat processes with overlapping file lists load
// one shared table, in the private PostgreSQL server and in SQLite, after a
// fifth was killed with SIGKILL in the middle of a file (and is then started
// again): every file's rows are there exactly once, and the ledger has one
// row per file. A changed file is refused, then reloaded with
// --reload-changed; a copy of the same content is already loaded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pg_test_support.h"
#include "reader/smd_format.h"
#include "sql_test_support.h"
#include "support/tables.h"

namespace {

using namespace sqltest;
using smdtest::BackgroundSmdcat;
using smdtest::SmdWriter;

constexpr int kFiles = 12;
constexpr int kRecords = 4000;
constexpr int kBigRecords = 65535;
// The first files are big, so that the load to be killed is found in the
// middle of one even on a busy machine.
constexpr int recordsOf(int file) { return file < 3 ? kBigRecords : kRecords; }

// File i holds n = i * 100000 + k for k = 1 to records.
SmdWriter fileTable(int i, int records) {
    SmdWriter w;
    w.column("n", smd::format::kTypeNumber, 8);
    for (int k = 1; k <= records; ++k) w.record({smdtest::Cell::number(i * 100000.0 + k)});
    return w;
}

std::string expectedLine(const std::string& file, int i, int records) {
    const long long first = i * 100000LL;
    const long long sum = first * records + static_cast<long long>(records) * (records + 1) / 2;
    return file + "," + std::to_string(records) + "," + std::to_string(sum);
}

// What a load into the shared table needs: the target's options, and its
// table read back as "src,count,sum" lines.
class Target {
  public:
    virtual ~Target() = default;
    virtual std::vector<std::string> args() const = 0;
    virtual std::vector<std::string> query(const std::string& sql) const = 0;
    // Waits (at most 20 s) until a load holds a transaction open.
    virtual bool loading() const = 0;

    std::vector<std::string> perFile() const {
        return query(
            "SELECT src || ',' || count(*) || ',' || sum(n) FROM shared GROUP BY src ORDER BY src");
    }
    std::vector<std::string> ledger() const {
        return query("SELECT file || ',' || rows FROM smdcat_loads ORDER BY file");
    }
};

class PostgresTarget final : public Target {
  public:
    // copyFormat: --copy-format's word; empty: the default.
    explicit PostgresTarget(const Server& server, std::string copyFormat = "")
        : server_(server), copyFormat_(std::move(copyFormat)) {}
    std::vector<std::string> args() const override {
        std::vector<std::string> args{"--postgres", server_.conninfo()};
        if (!copyFormat_.empty()) args.insert(args.end(), {"--copy-format", copyFormat_});
        return args;
    }
    std::vector<std::string> query(const std::string& sql) const override {
        return server_.query(sql);
    }
    bool loading() const override {
        return waitFor([this] {
            return server_.query(
                       "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%COPY % FROM "
                       "STDIN%' AND state = 'active' AND pid <> pg_backend_pid()") !=
                   std::vector<std::string>{"0"};
        });
    }
    static bool waitFor(const std::function<bool()>& ready) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

  private:
    const Server& server_;
    const std::string copyFormat_;
};

class SqliteTarget final : public Target {
  public:
    explicit SqliteTarget(std::string path) : path_(std::move(path)) {}
    std::vector<std::string> args() const override { return {"--sqlite", path_}; }
    std::vector<std::string> query(const std::string& sql) const override {
        std::vector<std::string> lines;
        for (const auto& row : Db(path_).query(sql)) lines.push_back(row.at(0).substr(5));
        return lines;
    }
    // A write transaction has its rollback journal beside the database.
    bool loading() const override {
        return PostgresTarget::waitFor([this] {
            struct stat st;
            return ::stat((path_ + "-journal").c_str(), &st) == 0 && st.st_size > 0;
        });
    }

  private:
    std::string path_;
};

// The cases, for either database.
class LedgerCases {
  protected:
    std::vector<std::string> shared(const Target& target, const std::vector<std::string>& files,
                                    std::vector<std::string> more = {}) const {
        std::vector<std::string> args = target.args();
        args.insert(args.end(),
                    {"--table", "shared", "--append", "--source-column", "src", "--skip-existing"});
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), files.begin(), files.end());
        return args;
    }

    // Five processes, one killed in the middle of a big file and started
    // again, four of them with overlapping lists: each file once.
    void loadsEachFileOnce(const Target& target) {
        std::vector<std::string> files;
        std::vector<std::string> expected;
        for (int i = 0; i < kFiles; ++i) {
            const int records = recordsOf(i);
            files.push_back(dir.put("f" + std::to_string(i + 10) + ".smd", fileTable(i, records)));
            expected.push_back(expectedLine(files.back(), i, records));
        }
        const auto part = [&](int from, int to) {
            return std::vector<std::string>(files.begin() + from, files.begin() + to);
        };
        {
            BackgroundSmdcat killed(dir, shared(target, part(0, 6)), "killed");
            ASSERT_TRUE(killed.running());
            ASSERT_TRUE(target.loading()) << killed.err();
            killed.signal(SIGKILL);
            EXPECT_EQ(killed.wait().status, 128 + SIGKILL);
        }
        std::vector<std::string> reversed(files.rbegin(), files.rend());
        std::vector<std::unique_ptr<BackgroundSmdcat>> runs;
        const std::vector<std::vector<std::string>> lists = {part(0, 6), part(3, 12), reversed,
                                                             part(2, 10)};
        for (size_t p = 0; p < lists.size(); ++p) {
            runs.push_back(std::make_unique<BackgroundSmdcat>(
                dir, shared(target, lists[p], {"-j", "2"}), "run" + std::to_string(p)));
        }
        for (auto& run : runs) {
            const Outcome ended = run->wait();
            EXPECT_EQ(ended.status, 0) << ended.err;
        }
        EXPECT_EQ(target.perFile(), expected);
        std::vector<std::string> ledger;
        for (int i = 0; i < kFiles; ++i) {
            ledger.push_back(files[static_cast<size_t>(i)] + "," + std::to_string(recordsOf(i)));
        }
        EXPECT_EQ(target.ledger(), ledger);
    }

    void refusesAChangedFileThenReloadsIt(const Target& target) {
        const std::string a = dir.put("a.smd", fileTable(1, 10));
        const std::string b = dir.put("b.smd", fileTable(2, 10));
        ASSERT_EQ(runSmdcat(shared(target, {a, b})).status, 0);
        // The same command again: nothing loaded twice; without
        // --skip-existing refused, saying why.
        ASSERT_EQ(runSmdcat(shared(target, {a, b})).status, 0);
        std::vector<std::string> plain = target.args();
        plain.insert(plain.end(), {"--table", "shared", "--append", "--source-column", "src", a});
        const Outcome again = runSmdcat(plain);
        EXPECT_EQ(again.status, 1);
        EXPECT_NE(again.err.find(a + ": not loaded: already loaded"), std::string::npos)
            << again.err;
        // Another time, the same content: already loaded.
        const std::filesystem::path pa(a);
        std::filesystem::last_write_time(
            pa, std::filesystem::last_write_time(pa) + std::chrono::seconds(5));
        ASSERT_EQ(runSmdcat(shared(target, {a})).status, 0);
        EXPECT_EQ(target.perFile(),
                  (std::vector<std::string>{expectedLine(a, 1, 10), expectedLine(b, 2, 10)}));
        // Another content: refused, then reloaded in place of its old rows.
        dir.put("a.smd", fileTable(3, 7));
        const Outcome changed = runSmdcat(shared(target, {a}));
        EXPECT_EQ(changed.status, 1);
        EXPECT_NE(changed.err.find(a + ": not "), std::string::npos) << changed.err;
        EXPECT_NE(changed.err.find("changed since it was loaded into \"shared\""),
                  std::string::npos)
            << changed.err;
        EXPECT_EQ(target.perFile(),
                  (std::vector<std::string>{expectedLine(a, 1, 10), expectedLine(b, 2, 10)}));
        const Outcome reloaded = runSmdcat(shared(target, {a}, {"--reload-changed"}));
        EXPECT_EQ(reloaded.status, 0) << reloaded.err;
        EXPECT_EQ(target.perFile(),
                  (std::vector<std::string>{expectedLine(a, 3, 7), expectedLine(b, 2, 10)}));
        EXPECT_EQ(target.ledger(), (std::vector<std::string>{a + ",7", b + ",10"}));
    }

    // --table over several files without --append: the first file makes the
    // table; a run started again after the first files went in skips them and
    // puts the others into the table they made.
    void resumesASharedTable(const Target& target) {
        const std::string a = dir.put("a.smd", fileTable(1, 10));
        const std::string b = dir.put("b.smd", fileTable(2, 10));
        const std::string c = dir.put("c.smd", fileTable(3, 10));
        std::vector<std::string> args = target.args();
        args.insert(args.end(), {"--table", "shared", "--source-column", "src", "--ledger", a});
        ASSERT_EQ(runSmdcat(args).status, 0);
        args = target.args();
        args.insert(args.end(), {"--table", "shared", "--source-column", "src", "--skip-existing",
                                 "--manifest", dir / "m.json", a, b, c});
        const Outcome resumed = runSmdcat(args);
        EXPECT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_EQ(target.perFile(),
                  (std::vector<std::string>{expectedLine(a, 1, 10), expectedLine(b, 2, 10),
                                            expectedLine(c, 3, 10)}));
        EXPECT_NE(smdtest::readFile(dir / "m.json").find("\"reason\": \"already loaded\""),
                  std::string::npos);
    }

    smdtest::TempDir dir;
};

class PgLedger : public ServerSuite<true>, protected LedgerCases {
  protected:
    void SetUp() override {
        ServerSuite::SetUp();
        if (!ready()) return;
        server().query("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
    }
};

class SqliteLedger : public ::testing::Test, protected LedgerCases {
  protected:
    void SetUp() override {
        if (smdtest::env("SMDCAT_PATH").empty()) GTEST_SKIP() << "SMDCAT_PATH is not set";
    }
    SqliteTarget target{dir / "shared.db"};
};

TEST_F(PgLedger, LoadsEachFileOnceAcrossProcessesAndAKill) {
    loadsEachFileOnce(PostgresTarget(server()));
}

TEST_F(SqliteLedger, LoadsEachFileOnceAcrossProcessesAndAKill) { loadsEachFileOnce(target); }

TEST_F(PgLedger, RefusesAChangedFileThenReloadsIt) {
    refusesAChangedFileThenReloadsIt(PostgresTarget(server()));
}

// The text COPY keeps the ledger in its transaction too, and hashes the
// content as the binary one does: a file loaded one way is the same content
// the other way.
TEST_F(PgLedger, TextCopyKeepsTheSameLedger) {
    refusesAChangedFileThenReloadsIt(PostgresTarget(server(), "text"));
    const std::string b = dir / "b.smd";
    const std::filesystem::path pb(b);
    std::filesystem::last_write_time(
        pb, std::filesystem::last_write_time(pb) + std::chrono::seconds(5));
    std::vector<std::string> args = PostgresTarget(server()).args();
    args.insert(args.end(), {"--table", "shared", "--append", "--source-column", "src",
                             "--skip-existing", "--manifest", dir / "m.json", b});
    const Outcome binary = runSmdcat(args);
    EXPECT_EQ(binary.status, 0) << binary.err;
    EXPECT_NE(smdtest::readFile(dir / "m.json").find("already loaded (the same content)"),
              std::string::npos);
}

TEST_F(SqliteLedger, RefusesAChangedFileThenReloadsIt) { refusesAChangedFileThenReloadsIt(target); }

TEST_F(PgLedger, ResumesASharedTable) { resumesASharedTable(PostgresTarget(server())); }

TEST_F(SqliteLedger, ResumesASharedTable) { resumesASharedTable(target); }

TEST_F(SqliteLedger, OptionsThatDoNotGoWithIt) {
    const std::string a = dir.put("a.smd", fileTable(1, 3));
    // Tables that would be the ledger itself once their names are styled
    // (its rows would go in among the ledger's).
    const std::string loads = dir.put("Smdcat Loads.smd", fileTable(1, 3)),
                      capitals = dir.put("SMDCAT_LOADS.SMD", fileTable(1, 3));
    const std::string db = dir / "x.db";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    std::vector<Case> cases = {
        {{"--ledger", a}, "--ledger, --no-ledger and --reload-changed are for"},
        {{"--sqlite", db, "--ledger", a, a}, "that is a file"},
        {{"--sqlite", db, "--ledger", "--no-ledger", a}, "exclude each other"},
        {{"--sqlite", db, "--ledger", "--replace", a}, "does not go with --replace"},
        {{"--sqlite", db, "--ledger", "--truncate", a}, "does not go with --replace or --truncate"},
        {{"--sqlite", db, "--ledger", "--limit", "1", a}, "no --offset or --limit"},
        {{"--sqlite", db, "--append", "--reload-changed", a},
         "needs the ledger and --source-column"},
        {{"--sqlite", db, "--table", "t", "--no-ledger", "--skip-existing", a, a},
         "cannot tell which"},
        {{"--sqlite", db, "--append", "--names", "snake", a, loads}, "which is the load ledger"},
        {{"--sqlite", db, "--append", capitals}, "which is the load ledger"},
        {{"--sqlite", db, "--table", "Loads", "--ledger=LOADS", "--append", a},
         "which is the load ledger"},
        {{"--sqlite", db, "--append", "-"}, "standard input has no name"},
        {{"--sqlite", db, "--ledger=loads", a, "-"}, "standard input has no name"},
    };
#ifdef SMDCAT_POSTGRES
    cases.push_back({{"--postgres", "host=127.0.0.1 port=1", "--append", capitals},
                     "which is the load ledger"});
#endif
    for (const auto& c : cases) {
        const Outcome r = runSmdcat(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
