// The progress bar of imports: drawn on one line and taken away between
// files, at most once per interval, a long name cut at its start, controls
// in the name shown as escapes; none when standard error is not a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "smdcat/progress.h"
#include "sql_test_support.h"

namespace {

using namespace sqltest;

std::string progressOutput(bool enabled, smdcat::Progress::Timing timing,
                           const std::function<void(smdcat::Progress&)>& use) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    {
        smdcat::Progress p(f, enabled, 2, timing);
        use(p);
    }
    std::fclose(f);
    std::string s(data, size);
    std::free(data);
    return s;
}

TEST(Progress, DrawsRecordsAndFilesOnOneLineAndTakesItAwayBetweenFiles) {
    const auto run = [](smdcat::Progress& p) {
        p.startFile("a.smd", 4096);
        p.records(1024);
        p.endFile();
        p.startFile("b.smd", 0);
    };
    const std::string out =
        progressOutput(true, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)}, run);
    const std::string clear = "\r\x1b[K";
    // 79 columns: name, bar, counts.
    const std::string counts0 = "    0/4096 records  0/2 files",
                      counts1 = " 1024/4096 records  0/2 files",
                      counts2 = " 0/0 records  1/2 files";
    const size_t bar0 = 79 - 5 - 3 - counts0.size(), bar1 = 79 - 5 - 3 - counts1.size();
    EXPECT_EQ(out, clear + "a.smd [" + std::string(bar0, '.') + "]" + counts0 +  //
                       clear + "a.smd [" + std::string(bar1 / 4, '#') +
                       std::string(bar1 - bar1 / 4, '.') + "]" + counts1 +  //
                       clear +                                              // endFile
                       clear + "b.smd [" + std::string(79 - 5 - 3 - counts2.size(), '#') + "]" +
                       counts2 + clear);  // destroyed

    EXPECT_EQ(
        progressOutput(false, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)}, run),
        "");
    // Work that ends before the delay shows nothing.
    EXPECT_EQ(progressOutput(true, {}, run), "");
}

TEST(Progress, RedrawsAtMostOncePerInterval) {
    const std::string out = progressOutput(
        true, {std::chrono::milliseconds(0), std::chrono::hours(1)}, [](smdcat::Progress& p) {
            p.startFile("a.smd", 3072);
            p.records(1024);
            p.records(2048);
        });
    EXPECT_NE(out.find("    0/3072 records"), std::string::npos);
    EXPECT_EQ(out.find(" 1024/3072 records"), std::string::npos);
}

TEST(Progress, ALongNameKeepsItsEnd) {
    const std::string name = "/very/long/directory/name/that/goes/on/and/on/data.smd";
    const std::string out =
        progressOutput(true, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)},
                       [&](smdcat::Progress& p) { p.startFile(name, 10); });
    EXPECT_EQ(out.substr(4, 27), "..." + name.substr(name.size() - 23) + " ");
}

TEST(Progress, ControlsInTheNameAreShownAsEscapes) {
    const std::string out = progressOutput(
        true, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)},
        [](smdcat::Progress& p) { p.startFile("a\x1b]0;\x07\xc2\x9b\x9b.smd", 10); });
    const std::string clear = "\r\x1b[K";  // the bar's own
    const std::string shown = "a\\x1b]0;\\x07\\u009b\\x9b.smd [";
    EXPECT_EQ(out.substr(0, clear.size() + shown.size()), clear + shown);
    EXPECT_EQ(out.find('\x1b', clear.size()), out.rfind(clear) + 1);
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
