// SPDX-License-Identifier: MIT
// smdcat's code pages: the guess of --encoding auto said per file, and the
// advice when the default code page reads UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "support/programs.h"
#include "support/smd_writer.h"

namespace {

using smdtest::Cell;
using smdtest::Outcome;
using smdtest::runSmdcat;
using smdtest::SmdWriter;
using smdtest::TempDir;

// Checks how smdcat picks a code page for text and what it tells the user about the choice.
// namesTable stores two strings as given, so the bytes in each literal decide whether a file is
// UTF-8, cp850 or cp437. Converted rows are compared on standard output, detection lines and
// advice on standard error.
constexpr uint8_t kText = 1;

SmdWriter namesTable(const std::string& first, const std::string& second) {
    SmdWriter w;
    w.column("name", kText, 30);
    w.record({Cell::text(first)});
    w.record({Cell::text(second)});
    return w;
}

TEST(SmdcatEncoding, AutoSaysWhatItChoseForEachFileAndTheOutputIsExact) {
    TempDir dir;
    const std::string utf8 = dir.put("utf8.smd", namesTable("Jürgen Müller", "Иванов"));
    // The literal is split after \x9B because the b and e that follow are hex digits and would be
    // drawn into the escape.
    const std::string cp850 =
        dir.put("cp850.smd", namesTable("S\x9Bren \x9D"
                                        "rsted",
                                        "K\x9B"
                                        "benhavn"));  // Søren Ørsted, København
    const Outcome r = runSmdcat({"--encoding", "auto", "--format", "csv", utf8, cp850});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "name\nJürgen Müller\nИванов\nname\nSøren Ørsted\nKøbenhavn\n");
    EXPECT_EQ(r.err, "smdcat: " + utf8 + ": text read as UTF-8 (detected)\nsmdcat: " + cp850 +
                         ": text read as cp850 (detected)\n");
}

TEST(SmdcatEncoding, TheDefaultCodePageAdvisesUtf8WhenTheTextIsUtf8AndKeepsTheStatus) {
    TempDir dir;
    const std::string utf8 = dir.put("utf8.smd", namesTable("Jürgen Müller", "plain"));
    // A lone 0x81 is ü in cp437 but not valid UTF-8, so no advice is due.
    const std::string cp437 = dir.put("cp437.smd", namesTable("J\x81rgen", "plain"));
    const Outcome advised = runSmdcat({"--format", "csv", utf8});
    EXPECT_EQ(advised.status, 0);
    // The two UTF-8 bytes of ü, C3 BC, come out as the two cp437 characters ├ and ╝.
    EXPECT_EQ(advised.out, "name\nJ├╝rgen M├╝ller\nplain\n");
    EXPECT_EQ(advised.err, "smdcat: " + utf8 +
                               ": note: the text is valid UTF-8 but was read as cp437; "
                               "--encoding UTF-8 reads it as such\n");
    // No advice for text that cp437 reads as it should, nor for a code page asked for.
    for (const auto& args : {std::vector<std::string>{"--format", "csv", cp437},
                             std::vector<std::string>{"--encoding", "cp437", utf8}}) {
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
