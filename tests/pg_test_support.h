// SPDX-License-Identifier: MIT
// The private PostgreSQL server of the tests that load tables into one:
// scripts/pg_test_server starts it on loopback, psql reads it back; and what
// the tests of a busy or failing server need: a role with a connection
// limit, a connection of the test's own (to hold a lock, to end smdcat's
// backends), and a listener on loopback that never answers.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef SMDCAT_POSTGRES
#include <libpq-fe.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "sql_test_support.h"

namespace sqltest {

using smdtest::lines;

class Server {
  public:
    // Starts a server through the script; missing() when PostgreSQL is not
    // installed, error() when it is but did not start.
    Server() {
        const Outcome r = runProgram(env("SMD_SOURCE_DIR") + "/scripts/pg_test_server",
                                     {"start", std::to_string(getpid())});
        if (r.status == 3) {
            missing_ = r.err.substr(0, r.err.find_last_not_of('\n') + 1);
            return;
        }
        for (const std::string& line : lines(r.out)) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "dir") dir_ = value;
            if (key == "port") port_ = value;
            if (key == "bin") bin_ = value;
        }
        if (r.status != 0 || dir_.empty() || port_.empty() || bin_.empty()) {
            error_ = "pg_test_server start failed (" + std::to_string(r.status) + "): " + r.err;
        }
    }
    ~Server() {
        if (!dir_.empty())
            runProgram(env("SMD_SOURCE_DIR") + "/scripts/pg_test_server", {"stop", dir_});
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const std::string& missing() const { return missing_; }
    // A libpq connection string for the server.
    std::string conninfo() const {
        return "host=127.0.0.1 port=" + port_ + " user=postgres dbname=postgres";
    }
    const std::string& port() const { return port_; }
    const std::string& error() const { return error_; }

    // psql over TCP on loopback, stopping at the first error.
    Outcome psql(std::vector<std::string> args) const {
        std::vector<std::string> all{"-X", "-q",  "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                                     "-p", port_, "-U", "postgres",        "-d", "postgres"};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram(bin_ + "/psql", all);
    }
    // The rows of a query, one line each, values joined by commas.
    std::vector<std::string> query(const std::string& sql) const {
        const Outcome r = psql({"-At", "-F", ",", "-c", sql});
        if (r.status != 0) throw std::runtime_error("psql failed: " + r.err + " in: " + sql);
        return lines(r.out);
    }
    // A role that may log in at most limit times at once and make tables in
    // the schema public; a connection string as that role.
    std::string roleWithLimit(const std::string& role, int limit) const {
        query("DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '" + role +
              "') THEN CREATE ROLE " + role + " LOGIN; END IF; END$$; ALTER ROLE " + role +
              " CONNECTION LIMIT " + std::to_string(limit) + "; GRANT ALL ON SCHEMA public TO " +
              role);
        return "host=127.0.0.1 port=" + port_ + " user=" + role + " dbname=postgres";
    }

  private:
    std::string dir_, port_, bin_, missing_, error_;
};

#ifdef SMDCAT_POSTGRES
// A connection of the test's own, beside smdcat's: it holds what it did
// (a lock inside an open transaction, say) until it goes.
class Session {
  public:
    explicit Session(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK)
            throw std::runtime_error(std::string("cannot connect: ") + PQerrorMessage(conn_));
    }
    ~Session() { PQfinish(conn_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Runs the statements; throws when one fails.
    void exec(const std::string& sql) {
        PGresult* r = PQexec(conn_, sql.c_str());
        const ExecStatusType status = PQresultStatus(r);
        const std::string error = PQresultErrorMessage(r);
        PQclear(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error("failed: " + error + " in: " + sql);
    }

  private:
    PGconn* conn_;
};
#endif

// A TCP listener on a free loopback port that never accepts: the kernel
// completes each connection, and nothing ever answers on it.
class SilentListener {
  public:
    SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = std::to_string(ntohs(a.sin_port));
    }
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    const std::string& port() const { return port_; }

  private:
    int fd_;
    std::string port_;
};

// The 8 bytes of a double as the server sends them: most significant first.
inline std::string float8Hex(double v) {
    if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();  // the server's one NaN
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    uint8_t be[8];
    for (size_t i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    return hex(be, 8);
}

// A suite whose tests share one private server. Each test is skipped (in
// CI: failed) when smdcat or the server cannot run; with needsLoad also when
// smdcat is built without its PostgreSQL load, and then no server starts.
template <bool needsLoad>
class ServerSuite : public ::testing::Test {
  protected:
#ifdef SMDCAT_POSTGRES
    static constexpr bool kCanRun = true;
#else
    static constexpr bool kCanRun = !needsLoad;
#endif
    static void SetUpTestSuite() {
        if (kCanRun) server_ = new Server();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!kCanRun) GTEST_SKIP() << "smdcat is built without PostgreSQL";
        if (env("SMDCAT_PATH").empty())
            GTEST_SKIP() << "SMDCAT_PATH is not set (run through ctest)";
        if (!server_->missing().empty()) {
            if (env("CI") == "true") FAIL() << "CI must run this test, but: " << server_->missing();
            GTEST_SKIP() << "skipped: " << server_->missing();
        }
        ASSERT_EQ(server_->error(), "");
    }
    // SetUp() found everything the test needs.
    bool ready() const { return !IsSkipped() && !HasFailure(); }
    static const Server& server() { return *server_; }

    static inline Server* server_ = nullptr;
};

// A suite of smdcat --postgres loads, run once per --copy-format (the
// parameter), each test from an empty public schema.
class PgLoadSuite : public ServerSuite<true>, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        ServerSuite::SetUp();
        if (!ready()) return;
        server().query("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
    }
    Outcome load(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--postgres", server().conninfo(), "--copy-format", GetParam()});
        return runSmdcat(args);
    }
};

}  // namespace sqltest
