// SPDX-License-Identifier: MIT
// Positions: saved with smdtable_tell, restored with smdtable_seek in the
// same handle or in another one on the same file, without reading the rows
// before them again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/programs.h"
#include "support/recording_host.h"
#include "support/smd_writer.h"
#include "table_test_support.h"

namespace {

using namespace smdtabletest;
using smdtest::Cell;
using smdtest::HostOp;
using smdtest::MemoryFile;
using smdtest::SmdWriter;
using smdtest::TempDir;

// n records of a text and a number, fillers between some of them.
SmdWriter records(int n, uint8_t fixedWidth = 0) {
    SmdWriter w;
    w.column("name", kText, 8).column("value", kNumber, 8).fixedWidth(fixedWidth);
    for (int i = 0; i < n; ++i) {
        if (i % 3 == 2) w.filler(0x40, 6);
        w.record({Cell::text("r" + std::to_string(i)), Cell::number(i)});
    }
    return w;
}

Row rowOf(int i) { return {"text:r" + std::to_string(i), "number:" + std::to_string(i)}; }

std::vector<Row> rowsFrom(int first, int n) {
    std::vector<Row> rows;
    for (int i = first; i < n; ++i) rows.push_back(rowOf(i));
    return rows;
}

TEST(TablePosition, APositionSavedInOneHandleRestoresInAnother) {
    for (uint8_t fixed : {0, 1}) {
        TempDir dir;
        const std::string file = dir.put("t.smd", records(10, fixed));
        TablePtr reader = openTable(file);
        // The position before every row, taken while reading through.
        std::vector<smdtable_pos> before(11);
        for (int i = 0; i <= 10; ++i) {
            ASSERT_EQ(smdtable_tell(reader.get(), &before[size_t(i)]), SMDTABLE_OK);
            EXPECT_EQ(smdtable_pos_row(&before[size_t(i)]), i);
            EXPECT_EQ(smdtable_next(reader.get()), i < 10 ? SMDTABLE_ROW : SMDTABLE_DONE);
        }

        // Another handle, opened with other options, jumps about.
        const smdtable_options raw = optionsWith("latin1", 1);
        TablePtr viewer = openTable(file, &raw);
        for (int i : {7, 2, 9, 0, 10, 5}) {
            ASSERT_EQ(smdtable_seek(viewer.get(), &before[size_t(i)]), SMDTABLE_OK);
            EXPECT_EQ(smdtable_row_index(viewer.get()), -1);
            if (i < 10) {
                ASSERT_EQ(smdtable_next(viewer.get()), SMDTABLE_ROW) << i;
                EXPECT_EQ(smdtable_row_index(viewer.get()), i);
                EXPECT_STREQ(smdtable_cell_text(viewer.get(), 0, nullptr),
                             ("r" + std::to_string(i)).c_str());
                EXPECT_EQ(smdtable_cell_type(viewer.get(), 1), SMDTABLE_CELL_RAW);
            }
        }
        // Reading on from a restored position goes to the end as usual.
        ASSERT_EQ(smdtable_seek(reader.get(), &before[4]), SMDTABLE_OK);
        EXPECT_EQ(readRows(reader.get()), rowsFrom(4, 10)) << int(fixed);
        EXPECT_EQ(smdtable_info(reader.get())->records_present, 10);
    }
}

TEST(TablePosition, TheWarningsOfTheEndComeAgainAfterASeek) {
    TempDir dir;
    const std::string file = dir.put("t.smd", records(4).recordCount(6));
    TablePtr t = openTable(file);
    smdtable_pos start;
    ASSERT_EQ(smdtable_tell(t.get(), &start), SMDTABLE_OK);
    readRows(t.get(), nullptr, 2);
    smdtable_pos third;
    ASSERT_EQ(smdtable_tell(t.get(), &third), SMDTABLE_OK);
    EXPECT_EQ(readRows(t.get()), rowsFrom(2, 4));
    const std::vector<std::string> missing = {
        "the header declares 6 records, but the file holds 4"};
    EXPECT_EQ(warningsOf(t.get()), missing);

    ASSERT_EQ(smdtable_seek(t.get(), &third), SMDTABLE_OK);
    EXPECT_EQ(smdtable_warning_count(t.get()), 0);
    EXPECT_EQ(smdtable_info(t.get())->records_present, -1);
    EXPECT_EQ(readRows(t.get()), rowsFrom(2, 4));
    EXPECT_EQ(warningsOf(t.get()), missing);

    // The end itself is a position: the cut last record is found from it.
    smdtable_pos end;
    ASSERT_EQ(smdtable_tell(t.get(), &end), SMDTABLE_OK);
    EXPECT_EQ(smdtable_pos_row(&end), 4);
    TablePtr other = openTable(file);
    ASSERT_EQ(smdtable_seek(other.get(), &end), SMDTABLE_OK);
    EXPECT_EQ(smdtable_next(other.get()), SMDTABLE_DONE);
    EXPECT_EQ(warningsOf(other.get()), missing);
}

TEST(TablePosition, AnEmptyDataAreaGoesBackToItsEnd) {
    // Declared empty, and declaring records that the empty data area lacks.
    for (const uint32_t declared : {0u, 3u}) {
        TempDir dir;
        const std::string file = dir.put("e.smd", records(0).recordCount(declared));
        TablePtr a = openTable(file);
        TablePtr b = openTable(file);
        smdtable_pos before, fromB;
        ASSERT_EQ(smdtable_tell(a.get(), &before), SMDTABLE_OK);
        ASSERT_EQ(smdtable_tell(b.get(), &fromB), SMDTABLE_OK);
        // The filter keeps no position for an empty data area: none is taken.
        EXPECT_EQ(std::memcmp(&before, &fromB, sizeof before), 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(smdtable_next(a.get()), SMDTABLE_DONE);
            EXPECT_EQ(smdtable_warning_count(a.get()), declared == 0 ? 0 : 1);
            ASSERT_EQ(smdtable_seek(a.get(), i % 2 == 0 ? &before : &fromB), SMDTABLE_OK);
        }
    }
}

TEST(TablePosition, PositionsOfAnotherFileOrNoneAtAllAreRefused) {
    TempDir dir;
    TablePtr a = openTable(dir.put("a.smd", records(5)));
    TablePtr b = openTable(dir.put("b.smd", records(6)));
    ASSERT_EQ(smdtable_next(b.get()), SMDTABLE_ROW);
    smdtable_pos fromA;
    ASSERT_EQ(smdtable_tell(a.get(), &fromA), SMDTABLE_OK);
    EXPECT_EQ(smdtable_seek(b.get(), &fromA), SMDTABLE_MISUSE);
    EXPECT_STREQ(smdtable_errmsg(b.get()), "the position belongs to another file");
    // The handle is as it was: its row and its reading go on.
    EXPECT_EQ(smdtable_row_index(b.get()), 0);
    EXPECT_EQ(readRows(b.get()), rowsFrom(1, 6));

    smdtable_pos junk;
    std::memset(&junk, 0x5A, sizeof junk);
    EXPECT_EQ(smdtable_pos_row(&junk), -1);
    EXPECT_EQ(smdtable_seek(a.get(), &junk), SMDTABLE_MISUSE);
    EXPECT_STREQ(smdtable_errmsg(a.get()), "not a position from smdtable_tell");
    EXPECT_EQ(smdtable_seek(a.get(), nullptr), SMDTABLE_MISUSE);
    EXPECT_EQ(smdtable_tell(a.get(), nullptr), SMDTABLE_MISUSE);
    EXPECT_EQ(smdtable_pos_row(nullptr), -1);
    EXPECT_EQ(readRows(a.get()), rowsFrom(0, 5));

    // A position changed in any bit since smdtable_tell made it is refused,
    // and the handle stays usable: nothing is read from a made-up place.
    TablePtr c = openTable(dir.put("c.smd", records(6)));
    ASSERT_EQ(smdtable_next(c.get()), SMDTABLE_ROW);
    smdtable_pos kept;
    ASSERT_EQ(smdtable_tell(c.get(), &kept), SMDTABLE_OK);
    for (size_t byte = 0; byte < sizeof kept.opaque; ++byte) {
        smdtable_pos changed = kept;
        changed.opaque[byte] ^= 0x10;
        EXPECT_EQ(smdtable_seek(c.get(), &changed), SMDTABLE_MISUSE) << "byte " << byte;
    }
    ASSERT_EQ(smdtable_seek(c.get(), &kept), SMDTABLE_OK);
    EXPECT_EQ(readRows(c.get()), rowsFrom(1, 6));
}

TEST(TablePosition, ASeekMovesTheFileOnceAndRereadsNothingBeforeIt) {
    const SmdWriter w = records(400);
    const std::vector<uint8_t> bytes = w.build();
    MemoryFile file(bytes);
    TablePtr t = openFile(file.handle());
    ASSERT_EQ(readRows(t.get(), nullptr, 390).size(), 390u);
    smdtable_pos late;
    ASSERT_EQ(smdtable_tell(t.get(), &late), SMDTABLE_OK);

    // A handle over the same bytes from a path takes the position too.
    TempDir dir;
    TablePtr fromPath = openTable(dir.put("t.smd", bytes));
    ASSERT_EQ(smdtable_seek(fromPath.get(), &late), SMDTABLE_OK);
    EXPECT_EQ(readRows(fromPath.get()), rowsFrom(390, 400));

    MemoryFile again(bytes);
    TablePtr viewer = openFile(again.handle());
    again.clearCalls();
    ASSERT_EQ(smdtable_seek(viewer.get(), &late), SMDTABLE_OK);
    EXPECT_EQ(readRows(viewer.get()), rowsFrom(390, 400));
    uint32_t readFrom = UINT32_MAX;
    for (const smdtest::HostCall& c : again.calls()) {
        if (c.op == HostOp::Read) readFrom = std::min(readFrom, c.position);
    }
    EXPECT_GE(readFrom, w.recordPositions()[389]) << "rows before the position were read again";
}

}  // namespace
