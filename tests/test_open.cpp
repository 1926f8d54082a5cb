// SPDX-License-Identifier: MIT
// VwStreamOpen: the FileInfo record, the header fields, the walk to the first
// record and the files that the open refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reader/smd_format.h"
#include "support/document.h"
#include "support/smd_writer.h"

namespace {

using namespace smdtest;
namespace fmt = smd::format;

// A text and a number column; the chain starts right after their descriptors.
SmdWriter twoColumns() {
    SmdWriter w;
    w.column("Name", fmt::kTypeText, 6).column("Amount", fmt::kTypeNumber, 8);
    return w;
}

void expectFileInfo(const FileInfo& info) {
    EXPECT_EQ(info.kind, 122);
    EXPECT_EQ(info.count, 1);
    EXPECT_EQ(std::memcmp(info.name, "Smart DataBase", 15), 0);
    // Bytes 0 to 18 only are written; the rest keep the host's sentinel.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 19; i < sizeof info; ++i) EXPECT_EQ(bytes[i], 0xAB) << "byte " << i;
}

TEST(Open, FillsFileInfoAndStandsAtTheFirstRecord) {
    SmdWriter w = twoColumns();
    w.record({Cell::text("ab"), Cell::number(1)}).record({Cell::null(), Cell::null()});
    Document doc(w.build());

    ASSERT_EQ(doc.open(), 0);
    expectFileInfo(doc.info());
    EXPECT_TRUE(doc.events().empty());  // the open itself describes nothing

    const SmdSave save = doc.getData();
    EXPECT_EQ(save.savePos, w.dataStartOffset());  // the data start, not yet a record position
    EXPECT_EQ(save.recNumber, 0);
    EXPECT_EQ(save.curRecPos, w.recordPositions()[0]);
    EXPECT_EQ(save.nextRecPos, w.blockOffsets()[1]);
    EXPECT_EQ(VwCharTell(doc.stream()), w.recordPositions()[0]);
}

TEST(Open, PassesOverFillerBlocksBeforeTheFirstRecord) {
    SmdWriter w = twoColumns();
    w.filler(0x80, 5).filler(0x40, 0).record({Cell::text("x"), Cell::number(2)}).filler(0x40, 1);
    Document doc(w.build());

    ASSERT_EQ(doc.open(), 0);
    const SmdSave save = doc.getData();
    EXPECT_EQ(save.curRecPos, w.blockOffsets()[2] + fmt::kBlockHeaderSize);
    EXPECT_EQ(save.nextRecPos, w.blockOffsets()[3]);
}

TEST(Open, LeadingByteOfTheFirstBlockIsNotExamined) {
    SmdWriter w = twoColumns();
    w.block(0x00, w.recordBody({Cell::text("ok"), Cell::number(3)}), 0xFF);
    Document doc(w.build());

    doc.run();
    EXPECT_EQ(describe(doc.cells()), (std::vector<std::string>{text("ok"), raw(3.0)}));
}

// The record count and the data start use only their low 16 bits.
TEST(Open, RecordCountCountsModulo65536) {
    struct Case {
        uint32_t declared;
        size_t delivered;
    } cases[] = {{65537, 1}, {0x10000, 0}, {0, 0}, {0xFFFF0002, 2}};
    for (const Case& c : cases) {
        SmdWriter w = twoColumns();
        for (int i = 0; i < 3; ++i) w.record({Cell::text("r"), Cell::number(i)});
        w.recordCount(c.declared);
        Document doc(w.build());

        EXPECT_EQ(doc.run(), std::vector<int32_t>{1}) << c.declared;
        const auto marks = describe(doc.endMarks());
        ASSERT_EQ(marks.size(), c.delivered + 1) << c.declared;
        EXPECT_EQ(marks.back(), kDataEnd);
    }
}

TEST(Open, DataStartUsesItsLow16Bits) {
    SmdWriter w = twoColumns();
    w.dataStart(0x1000).record({Cell::text("far"), Cell::number(4)});
    std::vector<uint8_t> file = w.build();
    ASSERT_EQ(file[fmt::kDataStartOffset], 0x00);
    ASSERT_EQ(file[fmt::kDataStartOffset + 1], 0x10);
    for (uint16_t high : {0x0000, 0x0001, 0xFFFF}) {
        putLE16(file, fmt::kDataStartOffset + 2, high);
        Document doc(file);

        ASSERT_EQ(doc.open(), 0) << high;
        EXPECT_EQ(doc.getData().savePos, 4096u);
        EXPECT_EQ(doc.getData().curRecPos, 4100u);
        doc.section();
        doc.readUntilDone();
        EXPECT_EQ(describe(doc.cells()), (std::vector<std::string>{text("far"), raw(4.0)}));
    }
}

// Any nonzero flag byte means fixed-width records.
TEST(Open, FixedWidthFlagIsAnyNonzeroByte) {
    for (uint8_t flag : {0, 1, 2, 0x80, 0xFF}) {
        SmdWriter w;
        w.column("T", fmt::kTypeText, 6)
            .column("N", fmt::kTypeNumber, 10)
            .column("U", fmt::kTypeText, 4);
        w.fixedWidth(flag).record({Cell::text("ab"), Cell::number(1.25), Cell::text("xyz")});
        Document doc(w.build());

        EXPECT_EQ(doc.run(), std::vector<int32_t>{1});
        EXPECT_EQ(describe(doc.cells()),
                  (std::vector<std::string>{text("ab"), raw(1.25), text("xyz")}))
            << "flag " << int(flag);
    }
}

// A file that ends exactly at the data start has an empty data area.
TEST(Open, EmptyDataAreaGivesMinus3AndOneDataEnd) {
    SmdWriter w = twoColumns();
    std::vector<uint8_t> file = w.build();
    ASSERT_EQ(file.size(), w.dataStartOffset());
    Document doc(file);

    EXPECT_EQ(doc.open(), -3);
    EXPECT_EQ(describe(doc.events()), std::vector<std::string>{kDataEnd});
    expectFileInfo(doc.info());
    EXPECT_EQ(doc.getData().savePos, w.dataStartOffset());

    // Read anyway, the empty data area ends the reading with 1; a restored
    // position before the data start gives -1, as anywhere else.
    doc.events().clear();
    EXPECT_EQ(doc.read(), 1);
    for (const auto& [cur, result] : {std::pair{0u, -1}, std::pair{w.dataStartOffset() - 1, -1},
                                      std::pair{w.dataStartOffset() + 4, 1}}) {
        SmdSave save = doc.getData();
        save.curRecPos = cur;
        save.nextRecPos = cur + 8;
        doc.setData(save);
        EXPECT_EQ(doc.read(), result) << cur;
    }
    EXPECT_EQ(describe(doc.events()), std::vector<std::string>(4, kDataEnd));
}

// Only the leading byte decides -3; a block header that the file cuts after
// it opens, and reading then finds no record.
TEST(Open, FirstBlockHeaderCutByTheEndOfTheFile) {
    for (uint32_t kept = 0; kept < fmt::kBlockHeaderSize; ++kept) {
        SmdWriter w = twoColumns();
        w.record({Cell::text("gone"), Cell::number(5)}).recordCount(3);
        std::vector<uint8_t> file = w.build();
        file.resize(w.dataStartOffset() + kept);
        Document doc(file);

        const int32_t opened = doc.open();
        if (kept == 0) {
            EXPECT_EQ(opened, -3);
            continue;
        }
        EXPECT_EQ(opened, 0) << kept;
        doc.section();
        doc.events().clear();
        EXPECT_EQ(doc.readUntilDone(), std::vector<int32_t>{1}) << kept;
        EXPECT_EQ(describe(doc.events()), std::vector<std::string>{kDataEnd}) << kept;
    }
}

TEST(Open, ChainOfFillersUpToTheEndOpensAndHoldsNoRecord) {
    SmdWriter w = twoColumns();
    w.filler(0x80, 3).filler(0x40, 0).recordCount(2);
    Document doc(w.build());

    ASSERT_EQ(doc.open(), 0);
    doc.section();
    doc.events().clear();
    EXPECT_EQ(doc.readUntilDone(), std::vector<int32_t>{1});
    EXPECT_EQ(describe(doc.events()), std::vector<std::string>{kDataEnd});
}

// A host that goes on after a refused open: nothing is read and nothing runs
// past the field table. The refusal sticks to the instance: restoring a
// position where a record lies, seeking there and reading again still gives
// one data end and -1 each time, and a direct read delivers nothing.
void expectRefusedAndInert(Document& doc, uint32_t recordPos = 0x900) {
    EXPECT_EQ(doc.open(), -1);
    expectFileInfo(doc.info());
    EXPECT_TRUE(doc.events().empty());

    EXPECT_EQ(doc.section(), 0);
    doc.events().clear();
    EXPECT_EQ(doc.read(), -1);
    EXPECT_EQ(describe(doc.events()), std::vector<std::string>{kDataEnd});
    // A direct read of a position that the host makes up reads no field
    // past the table either (the sanitizer build sees any overrun).
    doc.readRecord(0x900);

    SmdSave revived = doc.getData();
    revived.curRecPos = revived.savePos = recordPos;
    revived.nextRecPos = recordPos + 0x40;
    revived.recNumber = 0;
    doc.setData(revived);
    doc.seek();
    for (int i = 0; i < 2; ++i) {
        doc.events().clear();
        EXPECT_EQ(doc.read(), -1);
        EXPECT_EQ(describe(doc.events()), std::vector<std::string>{kDataEnd});
    }
    doc.events().clear();
    doc.readRecord(recordPos);
    EXPECT_TRUE(doc.events().empty());
}

TEST(Open, MoreThan50FieldsAreRefused) {
    for (uint16_t declared : {51, 1000, 32767}) {
        for (bool withRecords : {true, false}) {
            SmdWriter w;
            for (int i = 0; i < 51; ++i) w.column("C" + std::to_string(i), fmt::kTypeText, 4);
            std::vector<Cell> cells(51, Cell::text("v"));
            if (withRecords) w.record(cells).record(cells);
            w.fieldCount(declared);
            Document doc(w.build());
            SCOPED_TRACE(testing::Message() << declared << (withRecords ? "" : ", no data area"));
            expectRefusedAndInert(doc, w.dataStartOffset() + fmt::kBlockHeaderSize);
        }
    }
}

TEST(Open, DataStartWithBit15SetIsRefused) {
    for (uint32_t start : {0x8000u, 0xFFFFu, 0x18000u, 0x0001C000u}) {
        SmdWriter w = twoColumns();
        std::vector<uint8_t> file = w.build();
        putLE32(file, fmt::kDataStartOffset, start);
        // Records where the offset would lead if it were taken unsigned.
        file.resize(0x10000, 0);
        Document doc(file);
        SCOPED_TRACE(start);
        expectRefusedAndInert(doc, 0x8004);
    }
}

// A header cut before the data start's low two bytes: each missing byte
// counts as -1, which sets bit 15.
TEST(Open, HeaderCutBeforeTheDataStartIsRefused) {
    for (uint32_t size : {0u, 0x100u, 0x810u, 0x812u, 0x814u, 0x815u}) {
        std::vector<uint8_t> file = twoColumns().build();
        file.resize(size);
        Document doc(file);
        SCOPED_TRACE(size);
        expectRefusedAndInert(doc);
    }
}

// Counts that a failed host Read kept from being read whole refuse the open
// as a cut header does, although the records are there to be read.
TEST(Open, CountsReadThroughAFailedReadAreRefused) {
    SmdWriter w = twoColumns();
    w.record({Cell::text("kept"), Cell::number(1)}).record({Cell::text("too"), Cell::number(2)});
    Document doc(w.build());
    doc.file().failNth(HostOp::Read, 1);
    expectRefusedAndInert(doc, w.recordPositions()[0]);
}

// A header cut after the data start: the open goes on with what it read.
// Here the data start lies inside the file, in bytes that are all zero, so
// the chain is a run of empty record blocks; the field count is lost
// (negative), so records hold no fields.
TEST(Open, HeaderCutAfterTheDataStartGoesOn) {
    for (uint32_t size : {0x816u, 0x818u, 0x820u, 0x821u, 0x822u}) {
        SmdWriter w = twoColumns();
        w.dataStart(0x10).recordCount(3);
        std::vector<uint8_t> file = w.build();
        file.resize(size);
        Document doc(file);
        SCOPED_TRACE(size);

        ASSERT_EQ(doc.open(), 0);
        expectFileInfo(doc.info());
        EXPECT_EQ(doc.getData().curRecPos, 0x14u);
        doc.section();
        EXPECT_EQ(doc.readUntilDone(), std::vector<int32_t>{1});
        EXPECT_EQ(describe(doc.endMarks()),
                  (std::vector<std::string>{endAt(0x14), endAt(0x18), endAt(0x1C), kDataEnd}));
        EXPECT_TRUE(doc.cells().empty());
    }
}

// And with the data start beyond the cut, the data area is empty.
TEST(Open, HeaderCutAfterTheDataStartWithNoDataAreaGivesMinus3) {
    std::vector<uint8_t> file = twoColumns().build();
    file.resize(0x818);
    Document doc(file);

    EXPECT_EQ(doc.open(), -3);
    EXPECT_EQ(describe(doc.events()), std::vector<std::string>{kDataEnd});
    expectFileInfo(doc.info());
}

}  // namespace
