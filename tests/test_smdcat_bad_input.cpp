// SPDX-License-Identifier: MIT
// smdcat on bad input: every kind of file that cannot be shown, with its one
// line and status 1; truncated and empty files shown as far as they go, with
// their warning; one bad file among good ones; and messages that cannot be
// written costing nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "reader/smd_format.h"
#include "support/programs.h"
#include "support/smd_writer.h"
#include "support/tables.h"

namespace {

namespace fs = std::filesystem;
namespace format = smd::format;
using smdtest::Cell;
using smdtest::env;
using smdtest::numberedTable;
using smdtest::Outcome;
using smdtest::readFile;
using smdtest::runProgram;
using smdtest::runSmdcat;
using smdtest::SmdWriter;
using smdtest::TempDir;

// One file that cannot be shown at all, paired with the text expected after the path. The label
// only names the case when an expectation fails.
struct BadCase {
    std::string label;
    std::vector<uint8_t> bytes;
    std::string message;  // after "smdcat: PATH: "
};

// Takes its own copy of the bytes and forces an exact length: a shorter input is padded with
// zeros, a longer one loses its tail. A case can thus fix the file size separately from what the
// header claims.
std::vector<uint8_t> resized(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

TEST(SmdcatBadInput, EachProblemIsOneLineAndStatusOne) {
    // One column more than the 50 that the message gives as the limit, with real descriptions for
    // all 51, so that the count itself is what gets refused.
    SmdWriter fiftyOne;
    for (int i = 0; i < 51; ++i) fiftyOne.column("c" + std::to_string(i), format::kTypeNumber, 8);
    SmdWriter overlapping;
    // The expected messages imply 28 bytes for each column description: two columns end at byte
    // 2160 and one at 2132. The start set here, 0x840 or 2112, therefore falls within the first
    // description, although it is well inside the file.
    overlapping.column("a", format::kTypeText, 4)
        .column("b", format::kTypeText, 4)
        .dataStart(0x840);

    // Each case has to get past the checks that come before the one it is about. The count 0xFFFF
    // reads as -1 in signed 16 bits. Forty descriptions end at 2104 + 40 * 28 = 3224, past the
    // forced size of 2145; the data start of 3224 is past it too, so this case also fixes which
    // problem is named. The start 0x9000 is 36864, and the file is stretched to 0x9100 bytes so
    // that the offset lies within it and only the 32767 limit is broken.
    const BadCase cases[] = {
        {"empty", {}, "the file is empty"},
        {"short", std::vector<uint8_t>(100, 0x41),
         "the file is shorter than a Smart DataBase header (100 bytes; the header takes 2083)"},
        {"negative field count", numberedTable(1).fieldCount(0xFFFF).build(),
         "not a Smart DataBase table file: the header gives a field count of -1"},
        {"descriptors past the end",
         resized(numberedTable(1).fieldCount(40).dataStart(3224).build(), 2145),
         "the header declares 40 fields, whose column descriptions would end at byte 3224, "
         "beyond the end of the file (2145 bytes)"},
        {"51 fields", fiftyOne.build(),
         "not a Smart DataBase table file: the header gives 51 fields; the filter reads at most "
         "50"},
        {"data start past the end",
         SmdWriter().column("a", format::kTypeText, 4).dataStart(9000).build(),
         "the header's data start offset 9000 lies beyond the end of the file (2132 bytes)"},
        {"data start too far",
         resized(SmdWriter().column("a", format::kTypeText, 4).dataStart(0x9000).build(), 0x9100),
         "not a Smart DataBase table file: the header's data start offset 36864 is beyond 32767, "
         "the largest the filter reads"},
        {"data start inside the descriptors", overlapping.build(),
         "not a Smart DataBase table file: the header's data start offset 2112 lies inside the "
         "column descriptions (which end at byte 2160)"},
    };
    TempDir dir;
    for (const BadCase& c : cases) {
        const std::string file = dir.put("bad.smd", c.bytes);
        // The refusal must not depend on the output format, and nothing may reach standard output,
        // not even the opening of a JSON array or a table heading.
        for (const char* fmt : {"csv", "json", "table"}) {
            const Outcome r = runSmdcat({"--format", fmt, file});
            EXPECT_EQ(r.status, 1) << c.label;
            EXPECT_EQ(r.out, "") << c.label;
            EXPECT_EQ(r.err, "smdcat: " + file + ": " + c.message + "\n") << c.label;
        }
        EXPECT_EQ(runSmdcat({"--info", file}).err, "smdcat: " + file + ": " + c.message + "\n");
    }

    const std::string missing = (dir.path() / "missing.smd").string();
    EXPECT_EQ(runSmdcat({missing}).err, "smdcat: " + missing + ": No such file or directory\n");
    const Outcome directory = runSmdcat({dir.path().string()});
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err, "smdcat: " + dir.path().string() + ": Is a directory\n");
    // A named pipe cannot be read in place; the message says how to read it.
    const std::string fifo = (dir.path() / "fifo").string();
    // Nothing here ever opens the pipe for writing, so an ordinary blocking open for reading would
    // wait forever. The assertion ends the test if the pipe cannot be made, as the run below would
    // then meet a missing file instead.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Outcome pipe = runSmdcat({fifo});
    EXPECT_EQ(pipe.status, 1);
    EXPECT_EQ(pipe.err, "smdcat: " + fifo +
                            ": not a regular file; give it as standard input, which is read "
                            "whole first: - < " +
                            fifo + "\n");
}

TEST(SmdcatBadInput, RandomBytesAreRefusedWithoutACrash) {
    TempDir dir;
    // The fixed seed gives the same files on every run, so a failure can be repeated; the loop
    // index in the failure message tells which one it was.
    std::mt19937 rng(20240601);
    for (int i = 0; i < 20; ++i) {
        // Sizes run from 2083 to 8082 bytes. The lower bound is the full header length, so no file
        // is turned away merely for being too short.
        std::vector<uint8_t> bytes(2083 + rng() % 6000);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        const std::string file = dir.put("random.smd", bytes);
        const Outcome r = runSmdcat({"--format", "csv", file});
        EXPECT_EQ(r.status, 1) << i;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The reason that follows depends on the random bytes and is left open, but the
        // next check holds it to one line.
        EXPECT_EQ(r.err.rfind("smdcat: " + file + ": ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// Cuts one five-record file at chosen bytes. Whole records before the cut must still appear, and
// the warning must count them correctly.
TEST(SmdcatBadInput, TruncatedFilesShowEveryRecordThatExists) {
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 10);
    for (int i = 1; i <= 5; ++i) w.record({Cell::number(i), Cell::text("rec" + std::to_string(i))});
    const std::vector<uint8_t> whole = w.build();
    const std::vector<uint32_t> pos = w.recordPositions();
    struct Case {
        std::string label;
        size_t size;
        std::string out, warning;
    };
    // The sizes are offsets from a record's position, which lies 4 bytes after the end of the
    // record before it. Two bytes precede the 8-byte number, and the text follows it. So pos[3] +
    // 2 + 8 + 2 keeps the whole number and two letters, giving "4,re", while pos[3] + 2 + 3 keeps
    // three bytes of the number, which is shown as empty, with the missing text as a quoted empty
    // string. A cut within the 4 bytes before the position does not count as a record.
    const Case cases[] = {
        {"after record 3", pos[3] - 4, "1,rec1\n2,rec2\n3,rec3\n",
         "the header declares 5 records, but the file holds 3"},
        {"inside the block header of record 4", pos[3] - 2, "1,rec1\n2,rec2\n3,rec3\n",
         "the header declares 5 records, but the file holds 3"},
        {"inside the text of record 4", pos[3] + 2 + 8 + 2, "1,rec1\n2,rec2\n3,rec3\n4,re\n",
         "the header declares 5 records, but the file holds 4, the last one cut short"},
        {"inside the number of record 4", pos[3] + 2 + 3, "1,rec1\n2,rec2\n3,rec3\n,\"\"\n",
         "the header declares 5 records, but the file holds 4, the last one cut short"},
        {"only the data area's first byte", pos[0] - 3, "",
         "the header declares 5 records, but the file holds 0"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string file =
            dir.put("cut.smd",
                    std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(c.size)));
        const Outcome r = runSmdcat({"--format", "csv", "--no-header", file});
        EXPECT_EQ(r.status, 1) << c.label;
        EXPECT_EQ(r.out, c.out) << c.label;
        EXPECT_EQ(r.err, "smdcat: " + file + ": warning: " + c.warning + "\n") << c.label;
    }
}

// The two files differ only in the declared count, so the warning and status 1 come from the count
// and not from the lack of records. The heading line is printed in both cases.
TEST(SmdcatBadInput, EmptyDataAreaShowsColumnsAndWarnsOnlyWhenRecordsWereDeclared) {
    TempDir dir;
    SmdWriter w;
    w.column("a", format::kTypeText, 4);
    const std::string none = dir.put("none.smd", w);
    const Outcome ok = runSmdcat({"--format", "csv", none});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "a\n");
    EXPECT_EQ(ok.err, "");

    const std::string lost = dir.put("lost.smd", w.recordCount(3));
    const Outcome bad = runSmdcat({"--format", "csv", lost});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "a\n");
    EXPECT_EQ(bad.err, "smdcat: " + lost +
                           ": warning: the header declares 3 records, but the file holds 0\n");
}

// The bad file is given first, so the good file's rows prove that the run went on after the error.
// Status 1 is kept even though the last file succeeded.
TEST(SmdcatBadInput, OneBadFileDoesNotStopTheOthers) {
    TempDir dir;
    const std::string good = dir.put("good.smd", numberedTable(2));
    const std::string empty = dir.put("empty.smd", std::vector<uint8_t>{});
    const Outcome r = runSmdcat({"--format", "csv", empty, good});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "n\n1\n2\n");
    EXPECT_EQ(r.err, "smdcat: " + empty + ": the file is empty\n");
}

TEST(SmdcatBadInput, AClosedOrFullStandardErrorLosesOnlyTheMessages) {
    TempDir dir;
    const std::string tooShort = dir.put("short.smd", std::vector<uint8_t>(100, 0x41));
    // Three records under a header that declares five: the rows are still shown, with a warning.
    // Together with the short file, this makes the run produce both an error and a warning.
    const std::string cut = dir.put("cut.smd", numberedTable(3).recordCount(5));  // a warning
    const std::string good = dir.put("good.smd", numberedTable(2));
    const fs::path out = dir.path() / "out";
    struct Case {
        std::string redirect;
        bool toDirectory;
    };
    const Case cases[] = {
        {"2>&-", false},
        {"2>/dev/full", false},
        {"2>&-", true},
        {"2>/dev/full", true},
        // With both closed, the files that smdcat opens must not take their place.
        {">&- 2>&-", true},
    };
    for (const Case& c : cases) {
        // With "sh -c", the argument after the script becomes $0 and the rest become "$@", so file
        // names need no quoting within the script. The shell applies the redirection before exec
        // replaces it with smdcat, whose own status is then the one returned.
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" " + c.redirect,
                                         env("SMDCAT_PATH")};
        if (c.toDirectory) args.insert(args.end(), {"-o", out.string()});
        args.insert(args.end(), {"--format", "csv", tooShort, cut, good});
        // Output left by an earlier case would otherwise satisfy the file checks below.
        fs::remove_all(out);
        const Outcome r = runProgram("/bin/sh", args);
        EXPECT_EQ(r.status, 1) << c.redirect;
        EXPECT_EQ(r.err, "") << c.redirect;
        if (c.toDirectory) {
            EXPECT_EQ(r.out, "") << c.redirect;
            // A newly opened file gets the lowest free descriptor, so with 1 and 2 closed an
            // output file could become standard error and receive the messages. Comparing the
            // exact contents would show that.
            EXPECT_EQ(readFile(out / "cut.csv"), "n\n1\n2\n3\n") << c.redirect;
            EXPECT_EQ(readFile(out / "good.csv"), "n\n1\n2\n") << c.redirect;
        } else {
            EXPECT_EQ(r.out, "n\n1\n2\n3\nn\n1\n2\n") << c.redirect;
        }
    }
    // Usage errors and --version too.
    const Outcome usage =
        runProgram("/bin/sh", {"-c", "exec \"$0\" --no-such-option 2>&-", env("SMDCAT_PATH")});
    // The usage message is lost, but the status still reports the error.
    EXPECT_EQ(usage.status, 2);
    const Outcome version =
        runProgram("/bin/sh", {"-c", "exec \"$0\" --version >/dev/full", env("SMDCAT_PATH")});
    // Here the lost text is the requested output itself, so the run fails, and standard error is
    // still open to say why.
    EXPECT_EQ(version.status, 1);
    EXPECT_EQ(version.err, "smdcat: cannot write to standard output: No space left on device\n");
}

// The expected readable counts are what remains of the declared count after taking off 65536:
// 65537 leaves 1 and 65539 leaves 3. The first file holds its 1 record, so a single warning is
// enough.
TEST(SmdcatBadInput, RecordCountBeyondWhatTheFormatCountsIsAWarning) {
    TempDir dir;
    const std::string file = dir.put("many.smd", numberedTable(1).recordCount(65537));
    const Outcome r = runSmdcat({"--format", "csv", "--no-header", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err, "smdcat: " + file +
                         ": warning: the header declares 65537 records, more than the 65535 the "
                         "format can count; only 1 can be read\n");

    // When the records that can be read are not all there, the header's
    // count is still quoted as it stands.
    const std::string short_ = dir.put("short.smd", numberedTable(2).recordCount(65539));
    // Three records can be read but only two are present, so both warnings appear, the one about
    // the format's limit first.
    const Outcome s = runSmdcat({"--format", "csv", "--no-header", short_});
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.out, "1\n2\n");
    EXPECT_EQ(s.err, "smdcat: " + short_ +
                         ": warning: the header declares 65539 records, more than the 65535 the "
                         "format can count; only 3 can be read\nsmdcat: " +
                         short_ +
                         ": warning: of the 65539 records that the header declares, 3 can be read, "
                         "but the file holds 2\n");
}

}  // namespace
