// SPDX-License-Identifier: MIT
// A table over the caller's own BlockFile: the same rows as from a path,
// the file borrowed and never closed, and a failing Read or Seek reported
// as a result code with its sentence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/programs.h"
#include "support/recording_host.h"
#include "support/smd_writer.h"
#include "support/tables.h"
#include "table_test_support.h"

namespace {

using namespace smdtabletest;
using smdtest::Cell;
using smdtest::HostOp;
using smdtest::MemoryFile;
using smdtest::SmdWriter;
using smdtest::TempDir;

// Tables built in memory are served through a MemoryFile, whose handle is given to openFile in
// place of a path. The host can shorten its reads or fail a chosen call, and the tests follow the
// effect through the result code, the message and the rows delivered before it. The table built
// here has n rows, each with its index and a 30-letter text, so its size can be set to need few or
// many reads.
SmdWriter numbers(int n) {
    SmdWriter w;
    w.column("n", kNumber, 8).column("t", kText, 40);
    for (int i = 0; i < n; ++i)
        w.record({Cell::number(i), Cell::text(std::string(30, 'a' + i % 26))});
    return w;
}

TEST(TableBlockFile, ReadsWhatAPathGivesAndLeavesTheFileOpen) {
    const std::vector<uint8_t> bytes = smdtest::mixedTable().build();
    TempDir dir;
    TablePtr byPath = openTable(dir.put("m.smd", bytes));
    const std::vector<Row> expected = readRows(byPath.get());
    // Without this, two empty results would compare equal below and prove nothing.
    ASSERT_EQ(expected.size(), 2u);

    // A cap of 1 or 7 makes a Read return fewer bytes than asked for, so the table must keep
    // reading until it has them all.
    for (uint32_t shortReads : {0u, 1u, 7u}) {
        MemoryFile file(bytes);
        file.setShortReads(shortReads);
        int rc = 0;
        TablePtr t = openFile(file.handle(), nullptr, &rc);
        ASSERT_EQ(rc, SMDTABLE_OK) << smdtable_errmsg(t.get());
        EXPECT_EQ(smdtable_info(t.get())->file_size, bytes.size());
        EXPECT_EQ(readRows(t.get()), expected) << shortReads;
        // The table is released before the checks, since its release is also a point where it must
        // not close the borrowed file.
        t.reset();
        EXPECT_FALSE(file.closed());
        EXPECT_EQ(file.count(HostOp::Open), 0u);
        EXPECT_EQ(file.count(HostOp::Close), 0u);
    }
}

TEST(TableBlockFile, AReadThatFailsWhileReadingEndsWithIoerr) {
    const SmdWriter w = numbers(300);
    MemoryFile file(w.build());
    TablePtr t = openFile(file.handle());
    ASSERT_NE(smdtable_info(t.get()), nullptr) << smdtable_errmsg(t.get());
    // The count starts here, not at the open: the next Read succeeds and the one after it fails,
    // so some rows arrive first.
    file.failNth(HostOp::Read, 2);
    int end = 0;
    const std::vector<Row> rows = readRows(t.get(), &end);
    EXPECT_EQ(end, SMDTABLE_IOERR);
    EXPECT_GT(rows.size(), 0u);
    EXPECT_LT(rows.size(), 300u);
    EXPECT_STREQ(smdtable_errmsg(t.get()), "cannot read the file: the file's Read failed");
    EXPECT_EQ(smdtable_errcode(t.get()), SMDTABLE_IOERR);
    EXPECT_EQ(smdtable_next(t.get()), SMDTABLE_IOERR) << "the failure stays";
    smdtable_pos pos;
    EXPECT_EQ(smdtable_tell(t.get(), &pos), SMDTABLE_MISUSE);
    EXPECT_EQ(smdtable_next(t.get()), SMDTABLE_IOERR) << "a later misuse does not hide it";
}

TEST(TableBlockFile, AFileThatCannotBeMeasuredOrReadIsRefusedAtTheOpen) {
    const std::vector<uint8_t> bytes = numbers(3).build();
    struct Case {
        HostOp op;
        size_t nth;
        int code;
        std::string message;
    };
    // The cases follow the order of the open: measure the file, read the header, read the column
    // descriptions, then read on. Adding a Read to that sequence would shift the later numbers.
    const Case cases[] = {
        {HostOp::Seek, 1, SMDTABLE_IOERR,
         "cannot find the size of the file: its Seek to the end or Tell failed"},
        {HostOp::Tell, 1, SMDTABLE_IOERR,
         "cannot find the size of the file: its Seek to the end or Tell failed"},
        {HostOp::Read, 1, SMDTABLE_IOERR, "cannot read the header: the file's Read failed"},
        {HostOp::Read, 2, SMDTABLE_IOERR,
         "cannot read the column descriptions: the file's Read failed"},
        {HostOp::Read, 3, SMDTABLE_IOERR, "cannot read the file: the file's Read failed"},
    };
    for (const Case& c : cases) {
        MemoryFile file(bytes);
        file.failNth(c.op, c.nth);
        int rc = 0;
        TablePtr t = openFile(file.handle(), nullptr, &rc);
        EXPECT_EQ(rc, c.code) << c.message;
        // The message is fetched through t even though the open failed, so t must be kept until
        // then.
        EXPECT_EQ(smdtable_errmsg(t.get()), c.message);
        EXPECT_FALSE(file.closed());
    }

    // An empty BlockFile is a mistake of the caller, not a failed read, and so gives MISUSE
    // instead of IOERR.
    BlockFile incomplete{};
    int rc = 0;
    TablePtr t = openFile(&incomplete, nullptr, &rc);
    EXPECT_EQ(rc, SMDTABLE_MISUSE);
}

}  // namespace
