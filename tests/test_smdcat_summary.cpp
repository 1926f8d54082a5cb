// SPDX-License-Identifier: MIT
// The summary at the end of a run: on standard error when it is a terminal
// (smdcat runs on a pseudo-terminal here) or with --summary, one line per
// file in file order and a total line, fitted to the terminal, names shown
// safely; --summary=json is the manifest's document.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pg_test_support.h"
#include "smdcat/terminal/terminal.h"
#include "sql_test_support.h"
#include "support/terminal_run.h"

namespace {

using namespace sqltest;
namespace fs = std::filesystem;
using smdtest::onTerminal;
using smdtest::TerminalRun;

// Standard error on a terminal `columns` wide, standard output to a file.
Outcome errorOnTerminal(const std::vector<std::string>& args, unsigned short columns = 80) {
    TerminalRun how;
    how.columns = columns;
    how.outputToFile = true;
    return onTerminal(args, how);
}

// Times differ from run to run: each as 0.00s.
std::string timesBlanked(const std::string& s) {
    static const std::regex time("[0-9]+\\.[0-9]+s");
    return std::regex_replace(s, time, "0.00s");
}

// Where the summary begins: at its header, at the start of a line or of one
// that the progress bar left clear.
size_t summaryStart(const std::string& err) {
    for (size_t at = err.find("file "); at != std::string::npos; at = err.find("file ", at + 1)) {
        if (at == 0 || err[at - 1] == '\n' || err.substr(0, at).ends_with("\x1b[K")) return at;
    }
    return std::string::npos;
}

// The summary's lines: those from its header on.
std::vector<std::string> summaryLines(const std::string& err) {
    const size_t start = summaryStart(err);
    return start == std::string::npos ? std::vector<std::string>{} : lines(err.substr(start));
}

// The words of a line that runs of blanks part.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> words;
    for (size_t at = 0; at < line.size();) {
        const size_t gap = line.find("  ", at);
        words.push_back(line.substr(at, gap - at));
        if (gap == std::string::npos) break;
        at = line.find_first_not_of(' ', gap);
    }
    return words;
}

using Words = std::vector<std::string>;

size_t widestLine(const std::string& s) {
    size_t widest = 0;
    for (const std::string& line : lines(s)) {
        widest = std::max(widest, smdcat::terminal::displayWidth(line));
    }
    return widest;
}

class Summary : public SmdcatSqlite {};

TEST_F(Summary, AnImportOnATerminalEndsWithALinePerFileAndATotal) {
    const std::string good = dir.put("good.smd", numbered(1, 3));
    const std::string cut = dir.put("cut.smd", truncatedAfter(numbered(10, 1400), 1300));
    const std::string hostile = dir.put("red\x1b[31m.smd", numbered(1, 2));
    const std::string missing = dir / "missing.smd";
    const std::string db = dir / "s.db";
    const Outcome r = errorOnTerminal({"--sqlite", db, good, cut, missing, hostile}, 120);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");  // nothing of it on standard output
    EXPECT_EQ(Db(db).tables(), (std::vector<std::string>{"good", "red\x1b[31m"}));
    // The messages first, then the summary, with the file's control byte as an escape.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    const std::string shown = dir / "red\\x1b[31m.smd";
    const auto row = [&](const std::string& file, const std::string& table,
                         const std::string& counts, const std::string& status) {
        return file + std::string(shown.size() - file.size(), ' ') + "  " + table +
               std::string(11 - table.size(), ' ') + counts + "  " + status;
    };
    const std::string expected =
        row("file", "table", "  records  loaded  rejected", "status     time") + "\n" +
        std::string(shown.size(), '-') +
        "  -----------  -------  ------  --------  ---------  -----\n" +
        row(good, "good", "        3       3         0", "converted  0.00s") + "\n" +
        row(cut, "cut", "     1300       0         0", "damaged    0.00s") + "\n" +
        row(missing, "missing", "        -       -         -", "failed     0.00s") + "\n" +
        row(shown, "red\\x1b[31m", "        2       2         0", "converted  0.00s") + "\n" +
        row("total: 4 files", "", "     1305       5         0", "           0.00s") + "\n" +
        "2 converted, 1 damaged, 1 failed\n";
    const size_t header = summaryStart(r.err);
    ASSERT_NE(header, std::string::npos) << r.err;
    EXPECT_TRUE(r.err.substr(0, header).starts_with("smdcat: " + cut)) << r.err;
    // A TMPDIR longer than /tmp cuts the names: the table view's own affair.
    if (shown.size() <= 40) {
        EXPECT_EQ(timesBlanked(r.err.substr(header)), expected);
    }

    // Rows set aside are counted in their column.
    const std::string designed = dir / "designed.db";
    Db(designed).exec("CREATE TABLE t (n INTEGER CHECK (n % 2 = 1), s TEXT)");
    const std::string t = dir.put("t.smd", numbered(1, 5));
    const Outcome rows =
        errorOnTerminal({"--sqlite", designed, "--append", "--on-error", "rows", t});
    EXPECT_EQ(rows.status, 1);
    const std::vector<std::string> got = summaryLines(timesBlanked(rows.err));
    ASSERT_EQ(got.size(), 4u) << rows.err;
    EXPECT_EQ(fields(got[2]), (Words{t, "t", "5", "3", "2", "converted", "0.00s"}));
}

TEST_F(Summary, ComesWhereFilesAreWrittenOrLoadedOrWhenAskedFor) {
    const std::string file = dir.put("a.smd", numbered(1, 3));
    const std::string db = dir / "d.db", out = dir / "out";
    struct Case {
        std::vector<std::string> args;
        bool terminal;  // standard error on a terminal
        bool summary;
    };
    const Case cases[] = {
        {{"--sqlite", db, "--replace", file}, true, true},
        {{"-o", out, file}, true, true},
        {{file}, true, false},  // the table itself goes out: no summary after it
        {{"--schema", file}, true, false},
        {{"--sqlite", db, "--replace", "--no-summary", file}, true, false},
        {{"--sqlite", db, "--replace", "--summary=none", file}, true, false},
        {{"--sqlite", db, "--replace", file}, false, false},
        {{"--sqlite", db, "--replace", "--summary", file}, false, true},
        {{"--summary", file}, false, true},
        {{"--summary=table", "-o", out, file}, false, true},
    };
    for (const Case& c : cases) {
        const std::string line = ::testing::PrintToString(c.args) + (c.terminal ? " tty" : "");
        const Outcome r = c.terminal ? errorOnTerminal(c.args) : runSmdcat(c.args);
        EXPECT_EQ(r.status, 0) << line << r.err;
        const bool shown = r.err.find("total: 1 file") != std::string::npos;
        EXPECT_EQ(shown, c.summary) << line << r.err;
        EXPECT_EQ(r.out.find("total:"), std::string::npos) << line;
    }
    // A plain run's data on standard output stays as it was, the summary apart.
    const Outcome plain = runSmdcat({file});
    const Outcome asked = runSmdcat({"--summary", file});
    EXPECT_EQ(asked.out, plain.out);
    EXPECT_EQ(fields(lines(asked.err).at(0)),
              (Words{"file", "records", "written", "status", "time"}));

    for (const auto& [args, sentence] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--summary", "json", file},
              "smdcat: --summary takes its choice after '=': --summary=json\n"},
             {{"--summary", "--no-summary", file},
              "smdcat: --summary and --no-summary exclude each other\n"},
             {{"--summary", "--dry-run", "--sqlite", db, file},
              "smdcat: --dry-run says on standard output what each file would come to: leave out "
              "--summary\n"},
             {{"--summary=tabel", file},
              "smdcat: --summary: 'tabel' is not a summary: table, json or none; did you mean "
              "table?\n"},
         }) {
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_TRUE(r.err.starts_with(sentence)) << r.err;
    }
}

TEST_F(Summary, JsonIsTheManifestsDocument) {
    const std::string a = dir.put("a.smd", numbered(1, 3));
    const std::string c1 = dir.put(
        "c1\xC2\x9B"
        "2J.smd",
        numbered(1, 2));
    const std::string manifest = dir / "m.json";
    const Outcome r = runSmdcat(
        {"--summary=json", "--manifest", manifest, "--sqlite", dir / "j.db", a, dir / "no.smd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string document = readFile(manifest);
    ASSERT_TRUE(r.err.ends_with(document)) << r.err;
    EXPECT_EQ(nlohmann::json::parse(document)["files"][0]["records_read"], 3);
    // A C1 control, which JSON leaves as it is, reaches a terminal escaped.
    const Outcome terminal = errorOnTerminal({"--summary=json", "-o", dir / "out", c1});
    EXPECT_EQ(terminal.status, 0);
    EXPECT_EQ(terminal.err.find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(terminal.err)["files"][0]["file"], c1);
}

TEST_F(Summary, FitsTheTerminalCuttingTheTableColumnFirst) {
    const std::string longName = std::string(50, 'n');
    const std::vector<std::string> args{"--sqlite",
                                        dir / "w.db",
                                        "--replace",
                                        dir.put(longName + ".smd", numbered(1, 3)),
                                        dir.put("b.smd", numbered(1, 30000)),
                                        dir / "missing.smd"};
    for (const unsigned short columns : {16, 30, 50, 80, 120, 200}) {
        const Outcome r = errorOnTerminal(args, columns);
        EXPECT_EQ(r.status, 1) << columns;
        const std::vector<std::string> got = summaryLines(r.err);
        ASSERT_EQ(got.size(), 7u) << columns << r.err;
        // Every line fits, the one that counts the statuses too.
        EXPECT_LE(widestLine(r.err.substr(summaryStart(r.err))), columns) << r.err;
        EXPECT_EQ(got[6], columns > 16 ? "2 converted, 1 failed" : "2 converted, 1 \u2026");
        // The table column goes first, and only when the line is too wide.
        const bool tableShown = got[0].find(" table ") != std::string::npos;
        EXPECT_EQ(tableShown, columns >= 200) << r.err;
        if (columns >= 50) {
            EXPECT_NE(got[5].find("30003"), std::string::npos) << r.err;
        }
    }
    // Not a terminal: every value whole.
    const Outcome whole = runSmdcat({"--summary", "-o", dir / "out", args[3]});
    EXPECT_NE(whole.err.find(args[3]), std::string::npos) << whole.err;
}

TEST_F(Summary, ManyFilesKeepTheirOrderAndTheRestShareALine) {
    std::vector<std::string> args{"--summary", "-j", "4", "-o", dir / "out"};
    const auto name = [&](int i) { return dir / ("f" + std::to_string(100 + i) + ".smd"); };
    for (int i = 0; i < 60; ++i) {
        if (i != 55 && i != 58) dir.put(fs::path(name(i)).filename().string(), numbered(1, 2));
        args.push_back(name(i));
    }
    const Outcome r = runSmdcat(args);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> got = summaryLines(r.err);
    ASSERT_EQ(got.size(), 2u + 50 + 2 + 1) << r.err;  // header, files, more, total, counts
    // The two that failed have lines; the others take the rest, in order.
    std::vector<std::string> files;
    for (size_t i = 2; i < 52; ++i) files.push_back(got[i].substr(0, got[i].find(' ')));
    std::vector<std::string> expected;
    for (int i = 0; i < 48; ++i) expected.push_back(name(i));
    expected.push_back(name(55));
    expected.push_back(name(58));
    EXPECT_EQ(files, expected);
    EXPECT_EQ(fields(got[52]), (Words{"... 10 more files", "20", "20", "converted"}));
    EXPECT_TRUE(got[53].starts_with("total: 60 files ")) << got[53];
    EXPECT_EQ(got[54], "58 converted, 2 failed");

    // One file past the lines is one file.
    args.resize(args.size() - 9);
    const Outcome one = runSmdcat(args);
    const std::vector<std::string> oneMore = summaryLines(one.err);
    ASSERT_EQ(oneMore.size(), 2u + 50 + 2) << one.err;  // all converted: no counts
    EXPECT_EQ(fields(oneMore[52]), (Words{"... 1 more file", "2", "2", "converted"}));
    EXPECT_TRUE(oneMore[53].starts_with("total: 51 files ")) << oneMore[53];
}

TEST_F(Summary, AnInterruptedRunSaysWhatItReachedAfterTheProgressBar) {
    const std::string a = dir.put("a.smd", numbered(1, 3));
    const std::string later = dir.put("later.smd", numbered(1, 3));
    const std::string out = dir / "out";
    const std::vector<uint8_t> piped = numbered(1, 4).build();
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt);
        fs::remove_all(out);
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);  // smdcat keeps no end of its own
        TerminalRun how;
        how.columns = 160;
        how.outputToFile = true;
        how.input = pipeFds[0];
        // smdcat copies standard input until it ends: a.smd is done by then,
        // and the progress bar is up once the copy ends after its delay.
        how.whileRunning = [&](pid_t pid) {
            close(pipeFds[0]);
            for (int i = 0; i < 1000 && !fs::exists(out + "/a.csv"); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            // A signal ends the copy at once, and smdcat lets go of the pipe.
            if (interrupt) {
                kill(pid, SIGINT);
            } else {
                EXPECT_EQ(write(pipeFds[1], piped.data(), piped.size()),
                          static_cast<ssize_t>(piped.size()));
            }
            close(pipeFds[1]);
        };
        const Outcome r = onTerminal({"-j", "1", "-o", out, a, "-", later}, how);
        const std::string err = timesBlanked(r.err);
        const std::vector<std::string> got = summaryLines(err);
        if (!interrupt) {
            EXPECT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(got.size(), 6u) << r.err;
            // The bar was drawn, and taken off the screen before the summary.
            EXPECT_NE(r.err.find("/3 files"), std::string::npos) << r.err;
            EXPECT_TRUE(err.ends_with("\x1b[K" + got[0] + "\n" + got[1] + "\n" + got[2] + "\n" +
                                      got[3] + "\n" + got[4] + "\n" + got[5] + "\n"))
                << r.err;
            EXPECT_EQ(fields(got[3]), (Words{"(standard input)", out + "/stdin.csv", "4", "4",
                                             "converted", "0.00s"}));
            continue;
        }
        EXPECT_EQ(r.status, 130) << r.err;
        ASSERT_EQ(got.size(), 8u) << r.err;
        EXPECT_EQ(fields(got[2]).at(4), "converted");
        EXPECT_EQ(fields(got[3]).at(4), "failed");
        EXPECT_EQ(fields(got[4]),
                  (Words{later, out + "/later.csv", "-", "-", "not reached", "0.00s"}));
        EXPECT_EQ(got[6], "1 converted, 1 failed, 1 not reached");
        EXPECT_EQ(got[7], "the run was interrupted (Interrupt)");
    }
}

TEST_F(Summary, AClosedStandardOutputStopsTheRunAndTheSummarySaysSo) {
    const std::string big = dir.put("big.smd", numbered(1, 60000));
    const Outcome r = smdtest::runProgram(
        "/bin/sh", {"-c", "\"$0\" --summary \"$1\" \"$1\" | head -c 10 > /dev/null",
                    smdtest::env("SMDCAT_PATH"), big});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> got = summaryLines(timesBlanked(r.err));
    ASSERT_EQ(got.size(), 7u) << r.err;
    EXPECT_EQ(fields(got[2]).at(3), "failed");
    EXPECT_EQ(fields(got[3]), (Words{big, "-", "-", "not reached", "0.00s"}));
    EXPECT_EQ(got[5], "1 failed, 1 not reached");
    EXPECT_EQ(got[6], "the run stopped: standard output was closed");
}

class SummaryPostgres : public ServerSuite<true> {};

TEST_F(SummaryPostgres, NamesTheTablesAndTheRowsLoaded) {
    if (!ready()) return;
    server().query("DROP TABLE IF EXISTS sum_a, sum_b");
    smdtest::TempDir dir;
    const std::string a = dir.put("sum_a.smd", numbered(1, 1500));
    const std::string b = dir.put("sum_b.smd", numbered(1, 2));
    server().query("CREATE TABLE sum_b (x integer)");
    const Outcome r = errorOnTerminal({"--postgres", server().conninfo(), a, b}, 120);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(server().query("SELECT count(*) FROM sum_a"), std::vector<std::string>{"1500"});
    const std::vector<std::string> got = summaryLines(timesBlanked(r.err));
    ASSERT_EQ(got.size(), 6u) << r.err;
    EXPECT_EQ(fields(got[0]),
              (Words{"file", "table", "records", "loaded", "rejected", "status", "time"}));
    EXPECT_EQ(fields(got[2]), (Words{a, "sum_a", "1500", "1500", "0", "converted", "0.00s"}));
    EXPECT_EQ(fields(got[3]).at(3), "0");  // loaded
    EXPECT_EQ(fields(got[3]).at(5), "refused");
    EXPECT_EQ(fields(got[4]).at(2), "1500");
    EXPECT_EQ(got[5], "1 converted, 1 refused");
}

}  // namespace
