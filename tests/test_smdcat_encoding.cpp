// SPDX-License-Identifier: MIT
// smdcat's code pages: the guess of --encoding auto said per file, the
// advice when the default code page reads UTF-8, the default auto of imports,
// and text that does not decode warned of (status 1) or refused
// (--strict-encoding).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/programs.h"
#include "support/smd_writer.h"

namespace {

using smdtest::Cell;
using smdtest::Outcome;
using smdtest::readFile;
using smdtest::runSmdcat;
using smdtest::SmdWriter;
using smdtest::TempDir;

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
    const std::string cp437 = dir.put("cp437.smd", namesTable("J\x81rgen", "plain"));
    const Outcome advised = runSmdcat({"--format", "csv", utf8});
    EXPECT_EQ(advised.status, 0);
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

// cp850's "Søren Ørsted", "København".
SmdWriter cp850Table() {
    return namesTable(
        "S\x9Bren \x9D"
        "rsted",
        "K\x9B"
        "benhavn");
}

TEST(SmdcatEncoding, ImportsGuessTheCodePageByDefault) {
    TempDir dir;
    const std::string utf8 = dir.put("utf8.smd", namesTable("Jürgen Müller", "plain"));
    const Outcome imported = runSmdcat({"--sqlite", dir / "d.db", utf8});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "smdcat: " + utf8 + ": text read as UTF-8 (detected)\n");
    const Outcome text = runSmdcat({"--format", "sql", utf8});
    EXPECT_NE(text.out.find("'Jürgen Müller'"), std::string::npos) << text.out;
    // What is shown keeps cp437, and plain ASCII is not remarked on.
    EXPECT_EQ(runSmdcat({"--format", "csv", utf8}).out, "name\nJ├╝rgen M├╝ller\nplain\n");
    const std::string ascii = dir.put("ascii.smd", namesTable("a", "b"));
    EXPECT_EQ(runSmdcat({"--sqlite", dir / "d.db", ascii}).err, "");
}

TEST(SmdcatEncoding, TextThatDoesNotDecodeIsWarnedOfOrRefused) {
    TempDir dir;
    const std::string cp850 = dir.put("cp850.smd", cp850Table());
    const std::string said = "smdcat: " + cp850 +
                             ": warning: 3 bytes of text do not decode as UTF-8 (each read as "
                             "U+FFFD): the file's code page is most likely another; --encoding "
                             "auto guesses it\n";
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const std::string db = dir / (std::string("w") + jobs + ".db");
        const Outcome r = runSmdcat({"-j", jobs, "--encoding", "UTF-8", "--sqlite", db,
                                     "--manifest", dir / "m.json", cp850});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, said);
        const nlohmann::json entry = nlohmann::json::parse(readFile(dir / "m.json"))["files"][0];
        EXPECT_EQ(entry["status"], "converted");  // whole, as read
        EXPECT_EQ(entry["records_written"], 2);
        ASSERT_EQ(entry["warnings"].size(), 1u);
        EXPECT_NE(said.find(entry["warnings"][0].get<std::string>()), std::string::npos);
    }
    // Counted once for a file read twice (the typing pass and the writing).
    EXPECT_EQ(runSmdcat({"--encoding", "UTF-8", "--format", "sql", cp850}).err, said);
    EXPECT_EQ(runSmdcat({"--encoding", "UTF-8", "--format", "csv", cp850}).err, said);

    // --strict-encoding refuses the file before any output, wherever it goes.
    const std::string refused =
        "smdcat: " + cp850 +
        ": refused (--strict-encoding): 3 bytes of text do not decode as UTF-8\n";
    const std::vector<std::vector<std::string>> outputs = {{"--sqlite", dir / "strict.db"},
                                                           {"-o", dir / "o"},
                                                           {"--format", "csv"},
                                                           {"--format", "sql"}};
    for (const std::vector<std::string>& output : outputs) {
        std::vector<std::string> args = {"--encoding", "UTF-8", "--strict-encoding", "--manifest",
                                         dir / "m.json"};
        args.insert(args.end(), output.begin(), output.end());
        args.push_back(cp850);
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 1) << output[0];
        EXPECT_EQ(r.out, "") << output[0];
        EXPECT_EQ(r.err, refused) << output[0];
        const nlohmann::json entry = nlohmann::json::parse(readFile(dir / "m.json"))["files"][0];
        EXPECT_EQ(entry["status"], "refused");
        EXPECT_EQ(entry["records_written"], 0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "o/cp850.csv"));
    // A file that decodes goes through.
    EXPECT_EQ(
        runSmdcat({"--strict-encoding", "--encoding", "cp850", "--sqlite", dir / "ok.db", cp850})
            .status,
        0);
}

}  // namespace
