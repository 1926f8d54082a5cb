// SPDX-License-Identifier: MIT
// The reading position: the save block (VwStreamTell, VwGetData, VwSetData,
// VwStreamSeek), direct reads of one record (VwStreamReadRecord), and the
// information queries of VwGetInfo.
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

using Strings = std::vector<std::string>;

// n records of a text and a number, with one filler block between the
// second and the third, in the given layout.
SmdWriter records(int n, uint8_t fixedWidth = 0) {
    SmdWriter w;
    w.column("Name", fmt::kTypeText, 8).column("Value", fmt::kTypeNumber, 8).fixedWidth(fixedWidth);
    for (int i = 0; i < n; ++i) {
        if (i == 2) w.filler(0x40, 6);
        w.record(
            {Cell::text("r" + std::to_string(i + 1)), i == 3 ? Cell::null() : Cell::number(i)});
    }
    return w;
}

Strings recordEvents(const SmdWriter& w, int index) {
    const uint32_t pos = w.recordPositions().at(size_t(index));
    return {text("r" + std::to_string(index + 1)), index == 3 ? kNull : raw(double(index)),
            endAt(pos)};
}

uint32_t word(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

TEST(Position, TellAfterOpenStoresTheFirstRecordPosition) {
    SmdWriter w = records(3);
    w.dataStart(0x900);
    Document doc(w.build());
    ASSERT_EQ(doc.open(), 0);
    EXPECT_EQ(doc.getData().savePos, 0x900u);

    EXPECT_EQ(doc.tell(), 0);
    const std::vector<uint8_t> block = saveBytes(doc.getData());
    EXPECT_EQ(word(block, 0), w.recordPositions()[0]);
    EXPECT_EQ(word(block, 0), word(block, 16));  // savePos == curRecPos

    doc.section();
    EXPECT_EQ(doc.tell(), 0);
    EXPECT_EQ(doc.getData().savePos, w.recordPositions()[0]);
}

TEST(Position, GetDataAndSetDataCopyTheBlockWhole) {
    Document doc(records(3).build());
    ASSERT_EQ(doc.open(), 0);
    const SmdSave before = doc.getData();
    doc.setData(before);
    EXPECT_EQ(saveBytes(doc.getData()), saveBytes(before));

    SmdSave other{};
    other.savePos = 1;
    other.recFieldsPos = 2;
    other.recNumber = 3;
    other.unused = 0x4455;
    other.nextRecPos = 6;
    other.curRecPos = 7;
    doc.setData(other);
    EXPECT_EQ(saveBytes(doc.getData()), saveBytes(other));
}

// Stop after record 2 of 5, save, read to the end, restore, read again:
// records 3 to 5 come again, with the same positions and end marks.
TEST(Position, SaveAfterASecondRecordAndResume) {
    SmdWriter w = records(5);
    Document doc(w.build());
    doc.out().endMarkAnswer = [](size_t index, uint32_t) { return index == 1 ? 1 : 0; };
    ASSERT_EQ(doc.open(), 0);
    doc.section();
    doc.events().clear();

    ASSERT_EQ(doc.read(), 0);
    Strings want = recordEvents(w, 0);
    for (const auto& s : recordEvents(w, 1)) want.push_back(s);
    EXPECT_EQ(doc.reading(), want);

    EXPECT_EQ(doc.tell(), 0);
    const SmdSave save = doc.getData();
    EXPECT_EQ(save.savePos, w.recordPositions()[2]);
    EXPECT_EQ(save.curRecPos, w.recordPositions()[2]);
    EXPECT_EQ(save.recNumber, 2);

    doc.events().clear();
    EXPECT_EQ(doc.readUntilDone(), std::vector<int32_t>{1});
    const Strings firstTime = doc.reading();
    Strings rest;
    for (int i = 2; i < 5; ++i) {
        for (const auto& s : recordEvents(w, i)) rest.push_back(s);
    }
    rest.push_back(kDataEnd);
    EXPECT_EQ(firstTime, rest);

    doc.setData(save);
    EXPECT_EQ(doc.seek(), 0);
    EXPECT_EQ(VwCharTell(doc.stream()), w.recordPositions()[2]);
    doc.events().clear();
    EXPECT_EQ(doc.readUntilDone(), std::vector<int32_t>{1});
    EXPECT_EQ(doc.reading(), firstTime);
}

// The record after a stop lies past the end of the file: it is not
// delivered, neither by the instance that stopped nor by a new instance that
// resumes from the saved block.
TEST(Position, ResumeWhereTheFileEnds) {
    SmdWriter w = records(5);
    std::vector<uint8_t> file = w.build();
    file.resize(w.recordPositions()[3] - 2);  // two bytes of the fourth block's header
    Document doc(file);
    doc.out().endMarkAnswer = [](size_t index, uint32_t) { return index == 2 ? 1 : 0; };
    ASSERT_EQ(doc.open(), 0);
    doc.section();
    ASSERT_EQ(doc.read(), 0);
    EXPECT_EQ(doc.tell(), 0);
    const SmdSave save = doc.getData();
    EXPECT_EQ(save.recNumber, 3);

    doc.events().clear();
    EXPECT_EQ(doc.read(), 1);
    EXPECT_EQ(describe(doc.events()), Strings{kDataEnd});

    Document fresh(file);
    ASSERT_EQ(fresh.open(), 0);
    fresh.section();
    fresh.setData(save);
    fresh.seek();
    fresh.events().clear();
    EXPECT_EQ(fresh.read(), 1);
    EXPECT_EQ(describe(fresh.events()), Strings{kDataEnd});
}

TEST(Position, SeekReportsAHostSeekThatFails) {
    std::vector<uint8_t> file = records(2).build();
    file.resize(0x20000, 0);
    Document doc(file);
    ASSERT_EQ(doc.open(), 0);
    SmdSave save = doc.getData();
    save.savePos = 0x10000;  // outside the buffer: the host must seek
    doc.setData(save);

    doc.file().failNth(HostOp::Seek, 1);
    EXPECT_EQ(doc.seek(), -1);
    EXPECT_EQ(saveBytes(doc.getData()), saveBytes(save));
    EXPECT_EQ(doc.seek(), 0);
    EXPECT_EQ(VwCharTell(doc.stream()), 0x10000u);
}

// A record position below the data start ends the reading with -1, and so
// does every call after it. Positions are unsigned file offsets: one past
// 2 GiB lies after the data, not before it.
TEST(Position, RestoredPositionBeforeTheDataGivesMinus1) {
    const uint32_t dataStart = records(3).dataStartOffset();
    for (uint32_t cur : {0u, 1u, dataStart - 1}) {
        SmdWriter w = records(3);
        Document doc(w.build());
        ASSERT_EQ(doc.open(), 0);
        doc.section();
        SmdSave save = doc.getData();
        save.curRecPos = cur;
        doc.setData(save);
        doc.events().clear();

        EXPECT_EQ(doc.read(), -1) << cur;
        EXPECT_EQ(describe(doc.events()), Strings{kDataEnd}) << cur;
        EXPECT_EQ(doc.read(), -1) << cur;
        EXPECT_EQ(describe(doc.events()), (Strings{kDataEnd, kDataEnd})) << cur;
    }
}

TEST(Position, RestoredPositionPast2GiBIsAfterTheData) {
    for (uint32_t cur : {0x80000000u, 0xFFFFFF00u}) {
        Document doc(records(3).build());
        ASSERT_EQ(doc.open(), 0);
        doc.section();
        SmdSave save = doc.getData();
        save.curRecPos = cur;
        save.nextRecPos = cur + 16;
        doc.setData(save);
        doc.events().clear();
        // Past the end of this small file: the record there holds nothing.
        EXPECT_EQ(doc.read(), 1) << cur;
        EXPECT_EQ(describe(doc.endMarks()), (Strings{endAt(cur), kDataEnd})) << cur;
    }
}

TEST(Position, CallsAfterTheEndRepeatTheEnd) {
    Document doc(records(2).build());
    ASSERT_EQ(doc.run(), std::vector<int32_t>{1});
    doc.events().clear();
    EXPECT_EQ(doc.read(), 1);
    EXPECT_EQ(describe(doc.events()), Strings{kDataEnd});
}

// A direct read delivers the record again, from field 0, with the same end
// mark position; it counts the record but leaves the walk's positions alone.
TEST(Position, DirectReadsRepeatARecord) {
    for (uint8_t flag : {0, 1}) {
        SmdWriter w = records(4, flag);
        Document doc(w.build());
        ASSERT_EQ(doc.run(), std::vector<int32_t>{1});
        const SmdSave atEnd = doc.getData();

        for (int index : {1, 3, 3, 0}) {
            doc.events().clear();
            EXPECT_EQ(doc.readRecord(w.recordPositions()[size_t(index)]), 0);
            EXPECT_EQ(doc.reading(), recordEvents(w, index))
                << "flag " << int(flag) << " record " << index;
        }
        const SmdSave after = doc.getData();
        EXPECT_EQ(after.recNumber, atEnd.recNumber + 4);
        EXPECT_EQ(after.curRecPos, atEnd.curRecPos);
        EXPECT_EQ(after.nextRecPos, atEnd.nextRecPos);
    }
}

TEST(Position, DirectReadBeforeSequentialReading) {
    SmdWriter w = records(3);
    Document doc(w.build());
    ASSERT_EQ(doc.open(), 0);
    doc.section();
    doc.events().clear();

    doc.readRecord(w.recordPositions()[2]);
    doc.readRecord(w.recordPositions()[2]);
    Strings want = recordEvents(w, 2);
    for (const auto& s : recordEvents(w, 2)) want.push_back(s);
    EXPECT_EQ(doc.reading(), want);
    EXPECT_EQ(doc.getData().curRecPos, w.recordPositions()[0]);
}

// Direct reads after the end push the count past the record count; reading
// on then ends at once instead of running until the count wraps.
TEST(Position, ReadingAfterDirectReadsPastTheCountEnds) {
    SmdWriter w = records(5);
    w.recordCount(3);  // the chain goes on after the last record counted
    Document doc(w.build());
    ASSERT_EQ(doc.run(), std::vector<int32_t>{1});
    doc.readRecord(w.recordPositions()[0]);
    doc.readRecord(w.recordPositions()[1]);
    ASSERT_EQ(doc.getData().recNumber, 5);
    doc.events().clear();

    EXPECT_EQ(doc.read(), 1);
    EXPECT_EQ(describe(doc.events()), Strings{kDataEnd});
}

// The answers of VwGetInfo, byte for byte; the bytes after an answer keep the
// host's sentinel, and the instance record is not needed.
TEST(Position, InformationQueries) {
    auto u16 = [](uint16_t v) {
        std::vector<uint8_t> b(2);
        std::memcpy(b.data(), &v, 2);
        return b;
    };
    auto str = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); };
    std::vector<uint8_t> word12(4);
    const uint32_t order = 0x12345678;
    std::memcpy(word12.data(), &order, 4);
    struct Case {
        uint32_t query;
        int32_t result;
        std::vector<uint8_t> written;
    } cases[] = {
        {0, 0, {}},
        {1, 1, u16(20)},
        {2, 1, u16(1368)},
        {3, 1, u16(0)},
        {4, 1, u16(400)},
        {5, 1, u16(440)},
        {6, 1, u16(1)},
        {7, 1, u16(1200)},
        {8, 1, str("Oct 12 1995")},
        {9, 1, str("17:03:19")},
        {10, 1, u16(0)},
        {11, 1, u16(0)},
        {12, 1, word12},
        {13, 0, {}},
        {0xFFFF, 0, {}},
        {0x10001, 1, u16(20)},
        {0x1000D, 0, {}},
    };
    EXPECT_EQ(str("Oct 12 1995").size(), 12u);
    EXPECT_EQ(str("17:03:19").size(), 9u);

    Document doc(records(1).build());
    for (const Case& c : cases) {
        for (bool throughTable : {true, false}) {
            std::vector<uint8_t> dest(64, 0xCD);
            const int32_t got = throughTable ? doc.getInfo(dest.data(), c.query)
                                             : VwGetInfo(dest.data(), c.query, nullptr);
            EXPECT_EQ(got, c.result) << c.query;
            std::vector<uint8_t> want = c.written;
            want.resize(dest.size(), 0xCD);
            EXPECT_EQ(dest, want) << "query " << c.query;
        }
    }
}

}  // namespace
