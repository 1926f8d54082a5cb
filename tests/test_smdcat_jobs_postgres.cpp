// SPDX-License-Identifier: MIT
// smdcat --postgres over many files: -j 8 loads what -j 1 loads, and four
// processes with disjoint lists of one set of files, each with -j 2, load
// every table exactly once into one database; run again with
// --skip-existing they change nothing. Uses the private loopback server of
// scripts/pg_test_server; where it is not installed the tests say they are
// skipped (with CI=true they fail).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pg_test_support.h"
#include "sql_test_support.h"

extern char** environ;

namespace {

using namespace sqltest;

class PgJobs : public ServerSuite<true> {
  protected:
    void SetUp() override {
        ServerSuite::SetUp();
        if (!ready()) return;
        server().query(
            "DROP SCHEMA public CASCADE; CREATE SCHEMA public; DROP SCHEMA IF EXISTS one CASCADE; "
            "CREATE SCHEMA one");
    }
    // Every table of a schema with its rows, in one text.
    std::vector<std::string> contents(const std::string& schema) const {
        std::vector<std::string> all;
        for (const std::string& t :
             server().query("SELECT tablename FROM pg_tables WHERE schemaname = '" + schema +
                            "' ORDER BY 1")) {
            const std::string rows =
                server().query("SELECT coalesce(string_agg(x::text, ';' ORDER BY ctid), '') FROM " +
                               schema + "." + smdcat::quoteIdentifier(t) + " x")[0];
            all.push_back(t + ":" + rows);
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    TempDir dir;
};

// Files of 1 to 60 records (n from i * 1000), one damaged.
std::vector<std::string> files(const TempDir& dir, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const SmdWriter w = numbered(i * 1000, i * 1000 + i % 60);
        paths.push_back(i == 7 ? dir.put("t7.smd", truncatedAfter(w, 2))
                               : dir.put("t" + std::to_string(i) + ".smd", w));
    }
    return paths;
}

pid_t start(const std::vector<std::string>& args) {
    const std::string program = env("SMDCAT_PATH");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int statusOf(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST_F(PgJobs, ManyConnectionsLoadWhatOneLoads) {
    const std::vector<std::string> list = files(dir, 40);
    std::vector<std::string> one{"--postgres",
                                 server().conninfo() + " options='-c search_path=one'", "-j", "1"};
    std::vector<std::string> many{"--postgres", server().conninfo(), "-j", "8"};
    one.insert(one.end(), list.begin(), list.end());
    many.insert(many.end(), list.begin(), list.end());
    const Outcome a = runSmdcat(one), b = runSmdcat(many);
    EXPECT_EQ(a.status, 1);  // t7 is damaged and rolled back
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.err, a.err);
    const std::vector<std::string> loaded = contents("public");
    EXPECT_EQ(loaded.size(), 39u);
    EXPECT_TRUE(loaded == contents("one"));
}

TEST_F(PgJobs, FourProcessesWithDisjointListsLoadEveryTableOnce) {
    const std::vector<std::string> list = files(dir, 200);
    const auto run = [&] {
        std::vector<pid_t> pids;
        for (int part = 0; part < 4; ++part) {
            std::vector<std::string> args{"--postgres", server().conninfo(), "-j", "2",
                                          "--skip-existing"};
            for (size_t i = part; i < list.size(); i += 4) args.push_back(list[i]);
            pids.push_back(start(args));
        }
        std::vector<int> statuses;
        for (const pid_t pid : pids) statuses.push_back(statusOf(pid));
        return statuses;
    };
    EXPECT_EQ(run(), (std::vector<int>{0, 0, 0, 1}));  // t7 is in the last part
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        if (i == 7) continue;
        std::string rows;
        for (int n = i * 1000; n <= i * 1000 + i % 60; ++n) {
            rows += (rows.empty() ? "" : ";") + std::string("(") + std::to_string(n) + ",r" +
                    std::to_string(n) + ")";
        }
        expected.push_back("t" + std::to_string(i) + ":" + rows);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(contents("public").size(), expected.size());
    EXPECT_TRUE(contents("public") == expected);
    // Again: the damaged file is tried once more, every other is skipped.
    EXPECT_EQ(run(), (std::vector<int>{0, 0, 0, 1}));
    EXPECT_TRUE(contents("public") == expected);
}

}  // namespace
