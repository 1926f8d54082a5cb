// SPDX-License-Identifier: MIT
// Handles are independent: threads that each read their own handle, of
// their own file or of one shared file, see exactly what one thread alone
// sees, and a position taken in one thread restores in another's handle.
// scripts/tsan runs this under ThreadSanitizer.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bench/tables.h"
#include "support/programs.h"
#include "table_test_support.h"

namespace {

using namespace smdtabletest;
using smdtest::TempDir;

// The first two tests start this many threads; the last one starts a thread for each saved
// position.
constexpr int kThreads = 8;

// What one pass over a file gave, kept for comparison after the threads are joined. end is the
// result that stopped the reading, and stays 0 if the first smdtable_tell fails.
struct Reading {
    std::vector<Row> rows;
    std::vector<std::string> warnings;
    int end = 0;
};

// Reads the whole file; every third row it takes a position, goes back to
// the one before and reads on from there, so that seeks interleave too.
Reading readWithSeeks(const std::string& path, const char* encoding) {
    Reading r;
    const smdtable_options o = optionsWith(encoding);
    TablePtr t = openTable(path, &o);
    smdtable_pos previous;
    if (smdtable_tell(t.get(), &previous) != SMDTABLE_OK) return r;
    for (;;) {
        smdtable_pos here;
        smdtable_tell(t.get(), &here);
        // At row 2, previous is the position before row 1. Seeking there and reading one row
        // brings the handle back to just before row 2, so the smdtable_next below delivers row 2.
        // The repeated row is not stored, so rows holds each row once.
        if (smdtable_pos_row(&here) % 3 == 2) {
            smdtable_seek(t.get(), &previous);
            smdtable_next(t.get());  // the row before, again
        }
        previous = here;
        r.end = smdtable_next(t.get());
        if (r.end != SMDTABLE_ROW) break;
        Row row;
        for (int i = 0; i < smdtable_column_count(t.get()); ++i)
            row.push_back(describeCell(t.get(), i));
        r.rows.push_back(std::move(row));
    }
    // Taken after the last row, since a seek clears warnings and reaching the end can add some.
    r.warnings = warningsOf(t.get());
    return r;
}

void expectSameInThreads(const std::vector<std::string>& paths) {
    const char* encodings[] = {"cp437", "cp850", "UTF-8", "latin1"};
    std::vector<Reading> alone;
    // Both passes must pair path i with the same encoding, or their texts would differ for reasons
    // other than threading.
    for (size_t i = 0; i < paths.size(); ++i)
        alone.push_back(readWithSeeks(paths[i], encodings[i % 4]));

    // Sized before any thread starts, so the vector never reallocates and each thread writes only
    // its own element, without a lock.
    std::vector<Reading> together(paths.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i) {
        // i is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] { together[i] = readWithSeeks(paths[i], encodings[i % 4]); });
    }
    for (std::thread& t : threads) t.join();

    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        // Checked on the reading made alone, because two readings that failed in the same way
        // would also be equal.
        EXPECT_EQ(alone[i].end, SMDTABLE_DONE);
        EXPECT_GT(alone[i].rows.size(), 50u);
        EXPECT_EQ(together[i].end, alone[i].end);
        EXPECT_EQ(together[i].warnings, alone[i].warnings);
        // Comparing inside EXPECT_TRUE keeps a failure to this message instead of printing both
        // tables.
        EXPECT_TRUE(together[i].rows == alone[i].rows) << "another table was delivered";
    }
}

TEST(TableThreads, EachWithItsOwnFile) {
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < kThreads; ++i) {
        std::vector<uint8_t> bytes;
        switch (i % 3) {
            case 0:
                bytes = smdbench::numbersTable(300 + 40 * i);
                break;
            case 1:
                bytes = smdbench::textsTable(100 + 20 * i);
                break;
            default:
                bytes = smdbench::mixedTable(300 + 40 * i);
                break;
        }
        // The cut file, a texts table for i = 7, must still end with SMDTABLE_DONE and give the
        // same warnings in both passes.
        if (i == kThreads - 1) bytes.resize(bytes.size() - 100);  // one of them truncated
        paths.push_back(dir.put("t" + std::to_string(i) + ".smd", bytes));
    }
    expectSameInThreads(paths);
}

TEST(TableThreads, AllWithOneSharedFile) {
    TempDir dir;
    // The file is written once and its path repeated, so the handles share the file but differ in
    // encoding.
    expectSameInThreads(
        std::vector<std::string>(kThreads, dir.put("m.smd", smdbench::mixedTable(500))));
}

TEST(TableThreads, APositionFromOneThreadRestoresInAnother) {
    TempDir dir;
    const std::string path = dir.put("n.smd", smdbench::numbersTable(1000));
    TablePtr first = openTable(path);
    std::vector<smdtable_pos> positions;
    while (true) {
        smdtable_pos p;
        smdtable_tell(first.get(), &p);
        // The position is taken before the row is read, so row 0 and the end at row 1000 both
        // count: 0, 100, up to 1000 makes 11.
        if (smdtable_pos_row(&p) % 100 == 0) positions.push_back(p);
        if (smdtable_next(first.get()) != SMDTABLE_ROW) break;
    }
    ASSERT_EQ(positions.size(), 11u);
    TablePtr reference = openTable(path);
    const std::vector<Row> all = readRows(reference.get());

    std::vector<std::vector<Row>> got(positions.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < positions.size(); ++i) {
        threads.emplace_back([&, i] {
            TablePtr t = openTable(path);
            if (smdtable_seek(t.get(), &positions[i]) == SMDTABLE_OK)
                got[i] = readRows(t.get(), nullptr, 5);
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < positions.size(); ++i) {
        const size_t from = 100 * i;
        // Position 3 expects rows 300 to 304. The last position, 1000, is the end: both bounds are
        // clamped to the table's size, and no rows are expected.
        const std::vector<Row> expected(all.begin() + long(std::min(from, all.size())),
                                        all.begin() + long(std::min(from + 5, all.size())));
        EXPECT_EQ(got[i], expected) << i;
    }
}

}  // namespace
