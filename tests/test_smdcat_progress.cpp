// SPDX-License-Identifier: MIT
// The progress bar of long runs: files and records over all the work and
// the time left, fitted to the width, drawn on one line and taken away for
// messages, at most once per interval; none when standard error is not a
// terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "smdcat/terminal/progress.h"
#include "sql_test_support.h"

namespace {

using namespace sqltest;

constexpr smdcat::Progress::Timing kAtOnce{std::chrono::milliseconds(0),
                                           std::chrono::milliseconds(0)};

std::string progressOutput(bool enabled, smdcat::Progress::Timing timing,
                           const std::function<void(smdcat::Progress&)>& use) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    {
        smdcat::Progress p(f, enabled, 4, 0, timing, 80);
        use(p);
    }
    std::fclose(f);
    std::string s(data, size);
    std::free(data);
    return s;
}

TEST(Progress, CountsFilesAndRecordsOverAllWorkAndEstimatesTheRest) {
    smdcat::Progress p(stderr, false, 4, 0, kAtOnce, 80);
    p.fileOpened(1000);
    p.fileOpened(3000);
    p.records(500);
    p.fileDone();
    // Two files of four opened, declaring 4000: the other two are taken to
    // declare as many. 500 of 8000 in 10 s leaves 150 s.
    EXPECT_EQ(p.line(10, 79),
              "1/4 files  500/~8000 records  ~2m30s left [##" + std::string(33, '.') + "]");
    EXPECT_EQ(p.line(0.5, 79).find("left"), std::string::npos);  // too early to say
    p.fileOpened(0);
    p.fileOpened(0);
    EXPECT_NE(p.line(10, 79).find(" 500/4000 records"), std::string::npos);

    // A file done without being opened (missing) leaves nothing to guess.
    smdcat::Progress q(stderr, false, 2, 0, kAtOnce, 80);
    q.fileOpened(1000);
    q.records(1000);
    q.fileDone();
    q.fileDone();
    EXPECT_EQ(q.line(10, 40), "2/2 files  1000/1000 records  ~0s left");
}

TEST(Progress, ReckonsTheTimeLeftInBytesWhenTheSizesAreKnown) {
    // A small file read whole, then a large one with as many records begun:
    // half the records are read, but only 1.1 % of the bytes.
    smdcat::Progress p(stderr, false, 2, 1000000, kAtOnce, 80);
    {
        smdcat::Progress::File small(p, 1000);
        p.fileOpened(1000);
        p.records(1000);
        small.readSoFar(1000, 1000);
    }
    p.fileDone();
    smdcat::Progress::File large(p, 999000);
    p.fileOpened(1000);
    p.records(10);
    large.readSoFar(10, 1000);
    EXPECT_EQ(p.line(10, 79),
              "1/2 files  1010/2000 records  ~15m00s left [" + std::string(34, '.') + "]");
    // A file that ends early (a limit, a damaged one) counts whole.
    smdcat::Progress q(stderr, false, 1, 5000, kAtOnce, 80);
    { smdcat::Progress::File cut(q, 5000); }
    EXPECT_EQ(q.line(10, 79), "0/1 files  0/~0 records  ~0s left [" + std::string(40, '#') + "]");
}

TEST(Progress, FitsEveryWidthLeavingOutTheBarFirst) {
    smdcat::Progress p(stderr, false, 2000, 0, kAtOnce, 80);
    p.fileOpened(65535);
    p.records(12345);
    for (size_t width = 0; width < 120; ++width) {
        EXPECT_LE(p.line(3725, width).size(), width) << width;
    }
    EXPECT_EQ(p.line(3725, 60), "0/2000 files  12345/~131070000 records  ~10984h52m left");
    EXPECT_EQ(p.line(3725, 45), "0/2000 files  12345/~131070000 records");
    EXPECT_EQ(p.line(3725, 30), "0/2000 files");
    EXPECT_EQ(p.line(3725, 20), "0/2000 files");
}

TEST(Progress, DrawsOnOneLineAndTakesItAwayForMessages) {
    const std::string out = progressOutput(true, kAtOnce, [](smdcat::Progress& p) {
        p.fileOpened(10);
        p.say("smdcat: a message\n");
        p.fileDone();
    });
    const std::string clear = "\r\x1b[K";
    EXPECT_EQ(out, clear + "0/4 files  0/~40 records [" + std::string(40, '.') + "]" + clear +
                       "smdcat: a message\n" + clear + "1/4 files  0/~40 records [" +
                       std::string(40, '.') + "]" + clear);
    const auto run = [](smdcat::Progress& p) {
        p.fileOpened(10);
        p.say("m\n");
    };
    EXPECT_EQ(progressOutput(false, kAtOnce, run), "m\n");
    // Work that ends before the delay shows nothing but its messages.
    EXPECT_EQ(progressOutput(true, {}, run), "m\n");
}

TEST(Progress, RedrawsAtMostOncePerInterval) {
    const std::string out = progressOutput(
        true, {std::chrono::milliseconds(0), std::chrono::hours(1)}, [](smdcat::Progress& p) {
            p.fileOpened(3072);
            p.records(1024);
            p.records(2048);
        });
    EXPECT_NE(out.find(" 0/~12288 records"), std::string::npos);
    EXPECT_EQ(out.find(" 1024/"), std::string::npos);
}

// ---------------------------------------------------------------------------
// smdcat --sqlite, end to end

TEST_F(SmdcatSqlite, NoProgressWhenStandardErrorIsNotATerminal) {
    const std::string file = dir.put("many.smd", numbered(1, 5000));
    const Outcome r = runSmdcat({"--sqlite", dir / "p.db", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Db(dir / "p.db").rows("many").size(), 5000u);
}

}  // namespace
