// SPDX-License-Identifier: MIT
// The private MariaDB server of the tests that load SQL text of the mysql
// dialect into one: scripts/mariadb_test_server starts it on a socket in a
// temporary directory, the mariadb client loads the text and reads it back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pg_test_support.h"

namespace sqltest {

class MariaServer {
  public:
    // Starts a server through the script; missing() when MariaDB is not
    // installed, error() when it is but did not start.
    MariaServer() {
        const Outcome r = runProgram(script(), {"start", std::to_string(getpid())});
        if (r.status == 3) {
            missing_ = r.err.substr(0, r.err.find_last_not_of('\n') + 1);
            return;
        }
        for (const std::string& line : lines(r.out)) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "dir") dir_ = value;
            if (key == "socket") socket_ = value;
            if (key == "client") client_ = value;
        }
        if (r.status != 0 || dir_.empty() || socket_.empty() || client_.empty()) {
            error_ =
                "mariadb_test_server start failed (" + std::to_string(r.status) + "): " + r.err;
        }
    }
    ~MariaServer() {
        if (!dir_.empty()) runProgram(script(), {"stop", dir_});
    }
    MariaServer(const MariaServer&) = delete;
    MariaServer& operator=(const MariaServer&) = delete;

    const std::string& missing() const { return missing_; }
    const std::string& error() const { return error_; }

    // The client on the server's socket, into database; stdinFile is fed to
    // it. It stops at the first error.
    Outcome client(std::vector<std::string> args, const std::string& stdinFile = "/dev/null",
                   const std::string& database = "test") const {
        std::vector<std::string> all{
            "--no-defaults", "--socket=" + socket_, "-u", "root", "--batch",
            "--raw",         "--skip-column-names"};
        if (!database.empty()) all.push_back("--database=" + database);
        all.insert(all.end(), args.begin(), args.end());
        return runProgram(client_, all, stdinFile);
    }
    // The rows of a query, one line each, values joined by tabs.
    std::vector<std::string> query(const std::string& sql,
                                   const std::string& database = "test") const {
        const Outcome r = client({"-e", sql}, "/dev/null", database);
        if (r.status != 0) throw std::runtime_error("mariadb failed: " + r.err + " in: " + sql);
        return lines(r.out);
    }

  private:
    static std::string script() { return env("SMD_SOURCE_DIR") + "/scripts/mariadb_test_server"; }
    std::string dir_, socket_, client_, missing_, error_;
};

// A suite whose tests share one private MariaDB server, each in a fresh
// database "test". Each test is skipped (in CI: failed) when smdcat or the
// server cannot run.
class MariaSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new MariaServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (env("SMDCAT_PATH").empty())
            GTEST_SKIP() << "SMDCAT_PATH is not set (run through ctest)";
        if (!server_->missing().empty()) {
            if (env("CI") == "true") FAIL() << "CI must run this test, but: " << server_->missing();
            GTEST_SKIP() << "skipped: " << server_->missing();
        }
        ASSERT_EQ(server_->error(), "");
        server_->query("DROP DATABASE IF EXISTS test; CREATE DATABASE test", "");
    }
    static const MariaServer& server() { return *server_; }

    static inline MariaServer* server_ = nullptr;
};

}  // namespace sqltest
