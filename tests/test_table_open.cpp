// SPDX-License-Identifier: MIT
// Opening a table through the library: what is refused and with which code
// and sentence (the same sentences smdcat shows), the options, the facts of
// --info, standard input, and the handle that a failed open leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/programs.h"
#include "support/smd_writer.h"
#include "table_test_support.h"

namespace {

using namespace smdtabletest;
using smdtest::Cell;
using smdtest::env;
using smdtest::SmdWriter;
using smdtest::TempDir;

// Returns the writer, not the bytes, so that a test can still falsify header fields such as the
// record count before building the file.
SmdWriter numberedTable(int n) {
    SmdWriter w;
    w.column("n", kNumber, 8);
    for (int i = 1; i <= n; ++i) w.record({Cell::number(i)});
    return w;
}

// Cuts the file when size is smaller and pads it with zero bytes when it is larger. The bytes are
// taken by value, so the caller's own vector keeps its length.
std::vector<uint8_t> resized(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

// A handle whose open failed: the message and nothing else.
void expectOnlyTheMessage(smdtable* t, int code) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(smdtable_errcode(t), code);
    EXPECT_EQ(smdtable_column_count(t), 0);
    EXPECT_EQ(smdtable_column(t, 0), nullptr);
    EXPECT_EQ(smdtable_info(t), nullptr);
    // Reading from such a handle is a misuse, not an end of data, so a caller that ignored the
    // failed open does not mistake it for an empty table.
    EXPECT_EQ(smdtable_next(t), SMDTABLE_MISUSE);
    smdtable_pos pos;
    EXPECT_EQ(smdtable_tell(t, &pos), SMDTABLE_MISUSE);
    EXPECT_EQ(smdtable_cell_type(t, 0), SMDTABLE_CELL_NULL);
}

TEST(TableOpen, FilesThatAViewerCannotShowAreRefusedWithTheirReason) {
    // One field more than the 50 that the filter reads.
    SmdWriter fiftyOne;
    for (int i = 0; i < 51; ++i) fiftyOne.column("c" + std::to_string(i), kNumber, 8);
    SmdWriter overlapping;
    // 0x840 is 2112. The column descriptions start at byte 2104 and take 28 bytes each, so two of
    // them end at 2160 and the data would start inside the first.
    overlapping.column("a", kText, 4).column("b", kText, 4).dataStart(0x840);
    struct Case {
        std::string label;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // Each file is built to trip one particular check. Bytes 0x41 0x41 read as a 16-bit count give
    // 16705, and 0xFFFF is -1 because the count is signed. Forty descriptions end at 2104 + 40 *
    // 28 = 3224, while the file is cut at 2145. Data start 0x9000 is 36864, and that file is
    // padded to 0x9100 bytes so that the limit of 32767 is what refuses it, not the end of the
    // file.
    const Case cases[] = {
        {"empty", {}, "the file is empty"},
        {"short", std::vector<uint8_t>(100, 0x41),
         "the file is shorter than a Smart DataBase header (100 bytes; the header takes 2083)"},
        // Another kind of file: text where the header's counts would be.
        {"text", std::vector<uint8_t>(4000, 0x41),
         "not a Smart DataBase table file: the header gives 16705 fields; the filter reads at "
         "most 50"},
        {"negative field count", numberedTable(1).fieldCount(0xFFFF).build(),
         "not a Smart DataBase table file: the header gives a field count of -1"},
        {"descriptors past the end",
         resized(numberedTable(1).fieldCount(40).dataStart(3224).build(), 2145),
         "the header declares 40 fields, whose column descriptions would end at byte 3224, "
         "beyond the end of the file (2145 bytes)"},
        {"51 fields", fiftyOne.build(),
         "not a Smart DataBase table file: the header gives 51 fields; the filter reads at most "
         "50"},
        {"data start past the end", SmdWriter().column("a", kText, 4).dataStart(9000).build(),
         "the header's data start offset 9000 lies beyond the end of the file (2132 bytes)"},
        {"data start too far",
         resized(SmdWriter().column("a", kText, 4).dataStart(0x9000).build(), 0x9100),
         "not a Smart DataBase table file: the header's data start offset 36864 is beyond 32767, "
         "the largest the filter reads"},
        {"data start inside the descriptors", overlapping.build(),
         "not a Smart DataBase table file: the header's data start offset 2112 lies inside the "
         "column descriptions (which end at byte 2160)"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        int rc = 0;
        TablePtr t = openTable(dir.put("bad.smd", c.bytes), nullptr, &rc);
        EXPECT_EQ(rc, SMDTABLE_NOTTABLE) << c.label;
        EXPECT_EQ(std::string(smdtable_errmsg(t.get())), c.message) << c.label;
        expectOnlyTheMessage(t.get(), SMDTABLE_NOTTABLE);
    }
}

TEST(TableOpen, FilesThatCannotBeOpenedGiveTheSystemsMessage) {
    TempDir dir;
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test.
    // It has to be refused without waiting for a writer.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path, message;
    } cases[] = {
        {dir / "missing.smd", "No such file or directory"},
        {dir.path().string(), "Is a directory"},
        {fifo, "not a regular file"},
    };
    for (const auto& c : cases) {
        int rc = 0;
        TablePtr t = openTable(c.path, nullptr, &rc);
        EXPECT_EQ(rc, SMDTABLE_CANTOPEN) << c.path;
        EXPECT_EQ(std::string(smdtable_errmsg(t.get())), c.message);
        expectOnlyTheMessage(t.get(), SMDTABLE_CANTOPEN);
    }
}

TEST(TableOpen, OptionsNameTheCodePageAndTheFilter) {
    TempDir dir;
    const std::string file = dir.put("t.smd", numberedTable(2));
    const std::string filter = env("SMD_FILTER_PATH");
    // The table library itself serves as a shared object that loads properly but has no filter
    // entry point, which separates that failure from one of loading.
    const std::string notAFilter = env("SMD_TABLE_PATH");
    ASSERT_FALSE(filter.empty());
    ASSERT_FALSE(notAFilter.empty());

    smdtable_options o = optionsWith("no-such-code-page");
    int rc = 0;
    TablePtr t = openTable(file, &o, &rc);
    EXPECT_EQ(rc, SMDTABLE_ENCODING);
    EXPECT_STREQ(smdtable_errmsg(t.get()),
                 "unknown encoding 'no-such-code-page' (see iconv --list)");

    // Starting afresh drops the unknown encoding, which would otherwise be reported again in place
    // of the filter's error.
    smdtable_options_init(&o);
    o.filter_path = "/nowhere/libsmdfilter.so";
    t = openTable(file, &o, &rc);
    EXPECT_EQ(rc, SMDTABLE_FILTER);
    // Just the beginning is compared, because the rest of the sentence comes from the system's
    // loader and differs between systems.
    EXPECT_EQ(std::string(smdtable_errmsg(t.get())).rfind("cannot load the filter: ", 0), 0u);
    expectOnlyTheMessage(t.get(), SMDTABLE_FILTER);

    o.filter_path = notAFilter.c_str();
    t = openTable(file, &o, &rc);
    EXPECT_EQ(rc, SMDTABLE_FILTER);
    EXPECT_EQ(smdtable_errmsg(t.get()),
              notAFilter + ": no entry point VwGetRtns (not a filter library)");

    o.filter_path = filter.c_str();
    t = openTable(file, &o, &rc);
    ASSERT_EQ(rc, SMDTABLE_OK) << smdtable_errmsg(t.get());
    EXPECT_EQ(smdtable_info(t.get())->filter_path, filter);
    // A successful open leaves an empty message, not a null pointer.
    EXPECT_STREQ(smdtable_errmsg(t.get()), "");

    // Without a path the filter comes from the library's own directory.
    t = openTable(file, nullptr, &rc);
    ASSERT_EQ(rc, SMDTABLE_OK) << smdtable_errmsg(t.get());
    // Keeps the path up to and including its last slash. Without a slash, npos + 1 wraps to 0 and
    // the directory is empty, leaving the bare file name.
    const std::string tableDir = notAFilter.substr(0, notAFilter.rfind('/') + 1);
    EXPECT_EQ(smdtable_info(t.get())->filter_path, tableDir + "libsmdfilter.so");
}

// The options alone, checked once for many files: the code and the sentence
// that an open with them gives, and a handle with nothing else.
TEST(TableOpen, CheckingTheOptionsGivesWhatAnOpenWouldWithoutAFile) {
    TempDir dir;
    const std::string file = dir.put("t.smd", numberedTable(1));
    const std::string filter = env("SMD_FILTER_PATH");
    const std::string notAFilter = env("SMD_TABLE_PATH");
    smdtable_options badSize;
    smdtable_options_init(&badSize);
    badSize.size = 0;
    struct Case {
        const char* encoding;
        const char* filterPath;
        int code;
    };
    // The last case has both options wrong and expects the encoding's code, which fixes the order
    // in which the two are judged.
    const Case cases[] = {
        {nullptr, nullptr, SMDTABLE_OK},
        {"latin1", filter.c_str(), SMDTABLE_OK},
        {"no-such-code-page", nullptr, SMDTABLE_ENCODING},
        {nullptr, "/nowhere/libsmdfilter.so", SMDTABLE_FILTER},
        {nullptr, notAFilter.c_str(), SMDTABLE_FILTER},
        {"no-such-code-page", "/nowhere/libsmdfilter.so", SMDTABLE_ENCODING},
    };
    for (const Case& c : cases) {
        smdtable_options o = optionsWith(c.encoding);
        o.filter_path = c.filterPath;
        smdtable* checked = nullptr;
        EXPECT_EQ(smdtable_check_options(&o, &checked), c.code) << c.filterPath;
        int rc = 0;
        TablePtr opened = openTable(file, &o, &rc);
        EXPECT_EQ(rc, c.code);
        // Both routes must give the same sentence, so a program can check its options once and
        // report what each open would have said.
        EXPECT_STREQ(smdtable_errmsg(checked), smdtable_errmsg(opened.get()));
        // This holds for SMDTABLE_OK too: the handle from a check has no table behind it, so even
        // after success it has no columns and cannot be read. It still has to be closed.
        expectOnlyTheMessage(checked, c.code);
        smdtable_close(checked);
    }
    smdtable* checked = nullptr;
    EXPECT_EQ(smdtable_check_options(&badSize, &checked), SMDTABLE_MISUSE);
    expectOnlyTheMessage(checked, SMDTABLE_MISUSE);
    smdtable_close(checked);
    // Null options stand for the defaults and are accepted. Without a place to put the handle, the
    // next call can answer with nothing but its return code.
    EXPECT_EQ(smdtable_check_options(nullptr, &checked), SMDTABLE_OK);
    smdtable_close(checked);
    EXPECT_EQ(smdtable_check_options(nullptr, nullptr), SMDTABLE_MISUSE);
}

TEST(TableOpen, OptionsOfAnEarlierHeaderAreTakenAndUnknownSizesRefused) {
    TempDir dir;
    const std::string file = dir.put("t.smd", numberedTable(1));
    // A caller compiled when the options ended after the encoding.
    smdtable_options o = optionsWith("latin1", 1);
    // The size tells the library how much of the struct the caller knows. Ending it where raw
    // begins means that the raw setting of 1 made above must be ignored, so the cell comes back as
    // a number.
    o.size = offsetof(smdtable_options, raw);
    int rc = 0;
    TablePtr t = openTable(file, &o, &rc);
    ASSERT_EQ(rc, SMDTABLE_OK) << smdtable_errmsg(t.get());
    ASSERT_EQ(smdtable_next(t.get()), SMDTABLE_ROW);
    EXPECT_EQ(smdtable_cell_type(t.get(), 0), SMDTABLE_CELL_NUMBER) << "raw lies past the size";

    // These sizes match no known end of the struct: nothing at all, a length in the middle, one
    // byte short, and eight bytes more than the library knows. Each is refused rather than read in
    // part.
    for (size_t size :
         {size_t{0}, size_t{17}, sizeof(smdtable_options) - 1, sizeof(smdtable_options) + 8}) {
        o.size = size;
        t = openTable(file, &o, &rc);
        EXPECT_EQ(rc, SMDTABLE_MISUSE) << size;
        EXPECT_NE(std::string(smdtable_errmsg(t.get())).find("smdtable_options_init"),
                  std::string::npos);
    }
}

TEST(TableOpen, NullArgumentsAreMisuseAndNullHandlesAnswerQuietly) {
    // A refused call still hands back a handle when it has somewhere to put it. The handle carries
    // the message and must be closed like any other.
    smdtable* t = nullptr;
    EXPECT_EQ(smdtable_open(nullptr, nullptr, &t), SMDTABLE_MISUSE);
    EXPECT_STREQ(smdtable_errmsg(t), "the path is null");
    expectOnlyTheMessage(t, SMDTABLE_MISUSE);
    smdtable_close(t);
    EXPECT_EQ(smdtable_open("x", nullptr, nullptr), SMDTABLE_MISUSE);
    EXPECT_EQ(smdtable_open_file(nullptr, nullptr, &t), SMDTABLE_MISUSE);
    EXPECT_STREQ(smdtable_errmsg(t), "the BlockFile is null or lacks Read, Seek or Tell");
    smdtable_close(t);

    // A null handle cannot hold an error of its own, so it always reads as out of memory. The
    // other calls on it return a neutral value, and closing it does nothing.
    EXPECT_EQ(smdtable_errcode(nullptr), SMDTABLE_NOMEM);
    EXPECT_STREQ(smdtable_errmsg(nullptr), "out of memory");
    EXPECT_EQ(smdtable_next(nullptr), SMDTABLE_MISUSE);
    EXPECT_EQ(smdtable_column_count(nullptr), 0);
    EXPECT_EQ(smdtable_info(nullptr), nullptr);
    EXPECT_EQ(smdtable_warning_count(nullptr), 0);
    EXPECT_EQ(smdtable_cell_text(nullptr, 0, nullptr), nullptr);
    smdtable_close(nullptr);

    EXPECT_STREQ(smdtable_errstr(SMDTABLE_NOTTABLE), "not a table that the filter can read");
    // Codes and kinds outside the known range get a fixed text, so the result can be printed
    // without a null check.
    EXPECT_STREQ(smdtable_errstr(12345), "unknown result code");
    EXPECT_STREQ(smdtable_version(), SMDTABLE_VERSION);
    EXPECT_STREQ(smdtable_kind_name(SMDTABLE_KIND_DATE), "date");
    EXPECT_STREQ(smdtable_kind_name(99), "none");
}

// The facts smdcat --info shows, as the library gives them.
std::string infoText(smdtable* t) {
    const smdtable_file_info* i = smdtable_info(t);
    std::ostringstream s;
    s << "format: " << i->format_name << "\nrecords declared: " << i->records_declared
      << "\nrecords present: " << i->records_present << "\nfields: " << i->fields
      << "\nlayout: " << (i->fixed_width ? "fixed width" : "variable width")
      << "\ndata start: " << i->data_start << "\nfile size: " << i->file_size
      << "\nfilter build: " << i->filter_build << "\nfilter file id: " << i->filter_file_id << "\n";
    return s.str();
}

TEST(TableOpen, InfoHoldsWhatSmdcatInfoShows) {
    TempDir dir;
    const std::string examples = env("SMD_SOURCE_DIR") + "/examples/";
    // Five records under a header that declares nine, so that the declared and present counts
    // differ.
    const std::string cut = dir.put("cut.smd", numberedTable(5).recordCount(9));
    struct Case {
        std::string file, info;
    };
    // The numbers follow from the layout: data starts at 2104 + 28 per field, which gives 2300 for
    // 7 fields, 2244 for 5 and 2132 for 1. In the cut table a record takes 13 bytes, so five of
    // them end the file at 2132 + 65 = 2197.
    const Case cases[] = {
        {examples + "customers.smd",
         "format: Smart DataBase\nrecords declared: 7\nrecords present: 7\nfields: 7\n"
         "layout: variable width\ndata start: 2300\nfile size: 2873\n"},
        {examples + "parts_fixed.smd",
         "format: Smart DataBase\nrecords declared: 4\nrecords present: 4\nfields: 5\n"
         "layout: fixed width\ndata start: 2244\nfile size: 2508\n"},
        {cut,
         "format: Smart DataBase\nrecords declared: 9\nrecords present: 5\nfields: 1\n"
         "layout: variable width\ndata start: 2132\nfile size: 2197\n"},
    };
    for (const Case& c : cases) {
        TablePtr t = openTable(c.file);
        ASSERT_NE(smdtable_info(t.get()), nullptr) << smdtable_errmsg(t.get());
        // The count stays at -1 until the reading has reached the end, which is why the full text
        // is compared after readRows.
        EXPECT_EQ(smdtable_info(t.get())->records_present, -1) << "known only at the end";
        EXPECT_EQ(smdtable_info(t.get())->date_origin, 2415020u);
        readRows(t.get());
        EXPECT_EQ(infoText(t.get()), c.info +
                                         "filter build: Oct 12 1995 17:03:19\n"
                                         "filter file id: 1200\n")
            << c.file;
    }
}

// Runs fn with standard input read from fd.
template <typename Fn>
void withStandardInput(int fd, Fn fn) {
    // The original standard input is kept under another descriptor and put back after fn, so later
    // tests find it unchanged. An ASSERT that fails inside fn returns from fn alone, and the
    // restoring below still runs.
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO);
    fn();
    dup2(saved, STDIN_FILENO);
    close(saved);
}

TEST(TableOpen, StandardInputIsReadWhetherAFileOrAPipe) {
    TempDir dir;
    const std::vector<uint8_t> bytes = numberedTable(3).build();
    const std::string file = dir.put("t.smd", bytes);
    const std::vector<Row> expected = {{"number:1"}, {"number:2"}, {"number:3"}};

    const int fd = open(file.c_str(), O_RDONLY);
    withStandardInput(fd, [&] {
        // The path "-" stands for standard input.
        TablePtr t = openTable("-");
        EXPECT_EQ(readRows(t.get()), expected) << smdtable_errmsg(t.get());
    });
    close(fd);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // A pipe holds a limited amount, so the writing runs in a thread of its own while this one
    // reads. A write may also take fewer bytes than offered, hence the loop.
    std::thread writer([&] {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(pipeFds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Closing the last write end is what gives the reader its end of file. Left open, the
        // copying of standard input would wait for more.
        close(pipeFds[1]);
    });
    withStandardInput(pipeFds[0], [&] {
        TablePtr t = openTable("-");
        EXPECT_EQ(readRows(t.get()), expected) << smdtable_errmsg(t.get());
        // The size is that of the bytes sent, 2132 + 3 * 13 = 2171, although a pipe has no size of
        // its own. No warning means that the input was not cut short.
        EXPECT_EQ(smdtable_info(t.get())->file_size, bytes.size());
        EXPECT_EQ(smdtable_warning_count(t.get()), 0);
    });
    // The read end stays open until the writer has finished, so that its last write cannot hit a
    // closed pipe and raise SIGPIPE.
    writer.join();
    close(pipeFds[0]);
}

}  // namespace
