// SPDX-License-Identifier: MIT
// smdcat --postgres against a server that fails or is busy: a connection the
// server ends fails its own file only, a connection limit leaves the files
// to the connections there are, a lock or a server that never answers is
// waited for within a bound and gives way to SIGINT, the server's notices
// come as smdcat's messages in file order, and two runs that append into one
// new table both go in. Uses the private loopback server of
// scripts/pg_test_server (skipped where it is not installed; with CI=true
// failed).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "pg_test_support.h"
#include "sql_test_support.h"

namespace {

using namespace sqltest;
using smdtest::BackgroundSmdcat;

// Gives each test an empty public schema and small files whose expected rows can be worked out
// from their number. The tests then bring about the trouble on the server's side, with triggers,
// locks, role limits or a port that stays silent, and check smdcat's messages as well as the rows
// that arrived.
class PgFaults : public ServerSuite<true> {
  protected:
    // An event trigger belongs to the database and not to a schema, so it is dropped by its own
    // name.
    void SetUp() override {
        ServerSuite::SetUp();
        if (!ready()) return;
        server().query(
            "DROP EVENT TRIGGER IF EXISTS slow_create; DROP SCHEMA public CASCADE; "
            "CREATE SCHEMA public");
    }

    // Files t1.smd ... tN.smd of three records each, t<i> from i * 10.
    std::vector<std::string> files(int count) const {
        // The numbers of the files don't overlap: t1 holds 10 to 12, t2 holds 20 to 22. A row in
        // the wrong table is thus easy to recognise. File t<i> stands at index i - 1 of the list.
        std::vector<std::string> paths;
        for (int i = 1; i <= count; ++i) {
            paths.push_back(
                dir.put("t" + std::to_string(i) + ".smd", numbered(i * 10, i * 10 + 2)));
        }
        return paths;
    }
    // The rows of table t<i> as numbered(i * 10, i * 10 + 2) makes them.
    static std::vector<std::string> rowsOf(int i) {
        std::vector<std::string> rows;
        for (int n = i * 10; n <= i * 10 + 2; ++n) {
            rows.push_back(std::to_string(n) + ",r" + std::to_string(n));
        }
        return rows;
    }
    // Sorts by ctid, the place of a row in the table, and not by n. In a table that was only
    // appended to, this is the order in which the rows came in.
    std::vector<std::string> rowsIn(const std::string& table) const {
        return server().query("SELECT n, s FROM " + table + " ORDER BY ctid");
    }
    // Waits until a backend waits for a lock; false after 20 s.
    bool someoneWaitsForALock() const {
        // Asks the server itself every 20 ms, so a test can act as soon as a run is really blocked
        // and need not guess a delay. Callers must check the result, since a false means that
        // nothing ever waited.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (server().query("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = "
                               "'Lock'") != std::vector<std::string>{"0"}) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    TempDir dir;
};

// Moves on by one character after each match, so matches that overlap are counted as well: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(PgFaults, AConnectionTheServerEndsFailsItsFileAlone) {
    const std::vector<std::string> list = files(6);
    for (const std::string jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        // The function makes the server end the very session that runs it, so smdcat loses its
        // connection in the middle of sending rows.
        server().query(
            "DROP SCHEMA public CASCADE; CREATE SCHEMA public; "
            "CREATE FUNCTION die() RETURNS trigger LANGUAGE plpgsql AS "
            "$$BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END$$");
        for (int i = 1; i <= 6; ++i) {
            server().query("CREATE TABLE t" + std::to_string(i) + " (n bigint, s text)");
        }
        // Only t3 gets the trigger. With one job, t4 to t6 come after it on the list and can only
        // go in over a new connection.
        server().query(
            "CREATE TRIGGER die BEFORE INSERT ON t3 FOR EACH ROW EXECUTE FUNCTION die()");
        std::vector<std::string> args{"--postgres", server().conninfo(), "--append", "-j", jobs};
        args.insert(args.end(), list.begin(), list.end());
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(count(r.err, "not loaded"), 1u) << r.err;
        // A server that ends the connection refused nothing: the message says what happened.
        EXPECT_NE(r.err.find("smdcat: " + list[2] +
                             ": not loaded: the connection to the server was lost: "),
                  std::string::npos)
            << r.err;
        // The rows of t3 were in a transaction that died with its connection, so none of them
        // stay. The other tables must hold exactly their three rows.
        for (int i = 1; i <= 6; ++i) {
            EXPECT_EQ(rowsIn("t" + std::to_string(i)),
                      i == 3 ? std::vector<std::string>{} : rowsOf(i))
                << i;
        }
    }
}

TEST_F(PgFaults, AConnectionLimitLeavesTheFilesToTheConnectionsThereAre) {
    // The limit is set on the role, well below the 16 connections asked for. The second case also
    // covers the singular in "1 connection".
    const struct {
        std::string role;
        int limit;
        std::string said;
    } limits[] = {{"two_at_once", 2, "going on with 2 connections\n"},
                  {"one_at_once", 1, "going on with 1 connection\n"}};
    const std::vector<std::string> list = files(20);
    for (const auto& l : limits) {
        // Clears the tables of the round before, so that the rows checked below can only come from
        // this one.
        server().query("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
        const std::string limited = server().roleWithLimit(l.role, l.limit);
        std::vector<std::string> args{"--postgres", limited, "-j", "16"};
        args.insert(args.end(), list.begin(), list.end());
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Said once, and nothing else.
        EXPECT_EQ(count(r.err, "smdcat: "), 1u) << r.err;
        EXPECT_EQ(count(r.err, l.said), 1u) << r.err;
        for (int i = 1; i <= 20; ++i) EXPECT_EQ(rowsIn("t" + std::to_string(i)), rowsOf(i)) << i;
    }
}

#ifdef SMDCAT_POSTGRES
TEST_F(PgFaults, ALockedTableIsWaitedForWithinTheLockTimeoutOrUntilSigint) {
    const std::string file = files(1)[0];
    server().query("CREATE TABLE t1 (n bigint, s text)");
    Session holder(server().conninfo());
    // ACCESS EXCLUSIVE conflicts with every other lock on the table, even that of a plain SELECT.
    // The transaction is left open, so the lock holds until the COMMIT below.
    holder.exec("BEGIN; LOCK TABLE t1 IN ACCESS EXCLUSIVE MODE");

    const auto start = std::chrono::steady_clock::now();
    const Outcome bounded =
        runSmdcat({"--postgres", server().conninfo(), "--append", "--lock-timeout", "1", file});
    // The limit asked for is 1 second. The 20 allow for a slow machine and still tell a bounded
    // wait from an endless one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(bounded.status, 1);
    EXPECT_NE(bounded.err.find("smdcat: " + file + ": not loaded: "), std::string::npos)
        << bounded.err;
    EXPECT_NE(bounded.err.find("lock timeout"), std::string::npos) << bounded.err;

    BackgroundSmdcat waiting(
        {"--postgres", server().conninfo(), "--append", "--manifest", dir / "m.json", file});
    // The signal must come while the run waits for the lock. Sent earlier, it would test an
    // interruption of the start instead.
    ASSERT_TRUE(someoneWaitsForALock());
    waiting.signal(SIGINT);
    const Outcome interrupted = waiting.wait(20);
    // 130 is 128 + 2, the shell's usual status for a program ended by SIGINT.
    EXPECT_EQ(interrupted.status, 130) << interrupted.err;
    const nlohmann::json m = nlohmann::json::parse(readFile(dir / "m.json"));
    EXPECT_EQ(m["exit_status"], 130);
    EXPECT_EQ(m["files"][0]["status"], "failed");
    EXPECT_EQ(m["files"][0]["records_written"], 0);
    // The lock must go before the rows are read, because the SELECT in rowsIn would otherwise wait
    // for it forever.
    holder.exec("COMMIT");
    EXPECT_EQ(rowsIn("t1"), std::vector<std::string>{});
}
#endif

TEST_F(PgFaults, AServerThatNeverAnswersIsGivenUpAtTheTimeoutOrAtSigint) {
    const SilentListener silent;
    const std::string file = files(1)[0];
    const std::string conninfo = "host=127.0.0.1 port=" + silent.port() + " user=postgres";

    const auto start = std::chrono::steady_clock::now();
    // Compares the whole error output below, so the lost connection must be reported once and not
    // again for the file.
    const Outcome bounded = runSmdcat({"--postgres", conninfo + " connect_timeout=2", file});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(bounded.status, 1);
    EXPECT_EQ(bounded.err,
              "smdcat: cannot connect to PostgreSQL: no answer within 2 s (connect_timeout)\n");

    BackgroundSmdcat waiting({"--postgres", conninfo, "--manifest", dir / "m.json", file});
    // There is no real server here that could be asked how far the run has come, so a short pause
    // has to do.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    waiting.signal(SIGINT);
    const Outcome interrupted = waiting.wait(20);
    EXPECT_EQ(interrupted.status, 130) << interrupted.err;
    const nlohmann::json m = nlohmann::json::parse(readFile(dir / "m.json"));
    EXPECT_EQ(m["exit_status"], 130);
    // The file counts as skipped and not as failed, as it did behind the lock, because without a
    // connection its load never began.
    EXPECT_EQ(m["files"][0]["status"], "skipped");
}

TEST_F(PgFaults, ServerNoticesAreMessagesInTheOrderOfTheFiles) {
    std::vector<std::string> list = files(3);
    // The server turns \x1b into a real escape character, and with [2J after it a terminal would
    // clear its screen. The message must therefore show it as readable text. The function say()
    // speaks once for each statement, sayRow() once for each row.
    server().query(
        "CREATE FUNCTION say() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN RAISE NOTICE E'\\x1b[2J% was here', TG_TABLE_NAME; RETURN NULL; END$$; "
        "CREATE FUNCTION sayRow() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN RAISE NOTICE 'row %', NEW.n; RETURN NULL; END$$; "
        "CREATE TABLE chatty (n bigint, s text); CREATE TRIGGER say AFTER INSERT ON chatty "
        "FOR EACH ROW EXECUTE FUNCTION sayRow()");
    for (int i = 1; i <= 3; ++i) {
        const std::string t = "t" + std::to_string(i);
        server().query("CREATE TABLE " + t +
                       " (n bigint, s text); CREATE TRIGGER say AFTER INSERT ON " + t +
                       " FOR EACH STATEMENT EXECUTE FUNCTION say()");
    }
    // One that speaks for each of its rows.
    list.insert(list.begin() + 1, dir.put("chatty.smd", numbered(1, 150)));
    // Three jobs share four files, so the notices may arrive in any order. The file with 150 rows
    // is second on the list and its messages must still stand between those of t1 and t2.
    std::vector<std::string> args{"--postgres", server().conninfo(), "--append", "-j", "3"};
    args.insert(args.end(), list.begin(), list.end());
    const Outcome r = runSmdcat(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string chatty;
    // Of the 150 notices the first 100 are shown, followed by a single line for the rest.
    for (int n = 1; n <= 100; ++n) {
        chatty += "smdcat: " + list[1] + ": server NOTICE: row " + std::to_string(n) + "\n";
    }
    chatty += "smdcat: " + list[1] + ": the server's notices after the first 100 are not shown\n";
    std::string expected;
    for (int i = 1; i <= 3; ++i) {
        // The chatty file sits at index 1, so t1 is at index 0 while t2 and t3 are at 2 and 3.
        expected += "smdcat: " + list[i == 1 ? 0 : static_cast<size_t>(i)] +
                    ": server NOTICE: \\x1b[2Jt" + std::to_string(i) + " was here\n";
        if (i == 1) expected += chatty;
    }
    EXPECT_EQ(r.err, expected);
}

TEST_F(PgFaults, TwoRunsAppendingIntoATableThatIsNotThereYetBothGoIn) {
    // Making a table takes a second, so that the second run comes while the
    // first makes it.
    server().query(
        "CREATE FUNCTION slow() RETURNS event_trigger LANGUAGE plpgsql AS "
        "$$BEGIN PERFORM pg_sleep(1); END$$; "
        "CREATE EVENT TRIGGER slow_create ON ddl_command_start WHEN TAG IN ('CREATE TABLE') "
        "EXECUTE FUNCTION slow()");
    const std::vector<std::string> list = files(2);
    BackgroundSmdcat first(
        {"--postgres", server().conninfo(), "--append", "--table", "shared", list[0]});
    // The pause is shorter than the second that making the table takes, so the second run should
    // start while the first is still at it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    BackgroundSmdcat second(
        {"--postgres", server().conninfo(), "--append", "--table", "shared", list[1]});
    const Outcome a = first.wait(30), b = second.wait(30);
    server().query("DROP EVENT TRIGGER slow_create");
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    // The rows of the first run come before those of the second, 10 to 12 and then 20 to 22. Since
    // rowsIn reads them in the order they were stored, this also shows that the two loads did not
    // mix.
    std::vector<std::string> both = rowsOf(1);
    for (const std::string& row : rowsOf(2)) both.push_back(row);
    EXPECT_EQ(rowsIn("shared"), both);
}

}  // namespace
