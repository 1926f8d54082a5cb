// SPDX-License-Identifier: MIT
// VwStreamSection: the order of the section calls, every byte of the
// ColumnDesc records, the field table they fill and the stream position.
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

const std::vector<std::string> kSectionStart = {"section:2", "columns-begin"};
const std::vector<std::string> kSectionEnd = {"columns-end", "origin:2415020:0"};

// What a column of this type carries besides its name and display width;
// every other byte of the record is 0.
ColumnDesc expectedDesc(const std::string& name, uint8_t type, int16_t width, int32_t display) {
    ColumnDesc d;
    std::memset(&d, 0, sizeof d);
    d.size = 60;
    d.displayWidth = display;
    std::memcpy(d.name, name.data(), name.size());
    switch (type) {
        case 1:
        case 2:
            d.cellKind = 11;
            d.cellParam = width;
            break;
        case 3:
        case 4:
            d.cellKind = 4;
            d.cellParam = 2;
            d.cellParamMode = 1;
            break;
        case 5:
            d.cellKind = 4;
            d.cellSubKind = 6;
            d.cellFlags = 0x20C100;
            d.cellParam = 0x688;
            d.cellParamMode = 1;
            break;
        case 6:
            d.cellKind = 4;
            d.cellSubKind = 7;
            d.cellFlags = 0x40000;
            d.cellParam = 0x1000;
            d.cellParamMode = 1;
            break;
        default:
            break;
    }
    return d;
}

void expectDesc(const ColumnDesc& got, const ColumnDesc& want) {
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.reserved, want.reserved);
    EXPECT_EQ(got.displayWidth, want.displayWidth);
    EXPECT_EQ(std::memcmp(got.name, want.name, sizeof got.name), 0)
        << "name " << std::string(got.name, strnlen(got.name, sizeof got.name));
    EXPECT_EQ(got.cellKind, want.cellKind);
    EXPECT_EQ(got.cellSubKind, want.cellSubKind);
    EXPECT_EQ(got.cellFlags, want.cellFlags);
    EXPECT_EQ(got.cellParam, want.cellParam);
    EXPECT_EQ(got.cellParamMode, want.cellParamMode);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "some byte differs";
}

std::vector<ColumnDesc> descs(const Document& doc) {
    std::vector<ColumnDesc> out;
    for (const OutputEvent& e : doc.out().byId(SO_COLUMN_DESC)) out.push_back(e.desc);
    return out;
}

TEST(Columns, SectionCallsComeInOrderWithTheUserWords) {
    SmdWriter w;
    w.column("A", 1, 4).column("B", 3, 8).column("C", 0, 2).record({Cell::text("x"), Cell::null()});
    Document doc(w.build());
    ASSERT_EQ(doc.open(), 0);

    EXPECT_EQ(doc.section(), 0);
    std::vector<std::string> want = kSectionStart;
    want.insert(want.end(), {"desc:A", "desc:B", "desc:C"});
    want.insert(want.end(), kSectionEnd.begin(), kSectionEnd.end());
    EXPECT_EQ(describe(doc.events()), want);
    for (const OutputEvent& e : doc.events()) {
        EXPECT_EQ(e.user1, doc.out().user1());
        EXPECT_EQ(e.user2, doc.out().user2());
    }
}

// One file whose columns run through every type and the width rules. The
// order puts columns with few fields after columns with many, so that a
// value left over from the previous column shows.
TEST(Columns, DescribesEveryTypeExactly) {
    struct Case {
        const char* name;
        uint8_t type;
        int16_t width;
        int32_t display;
    } cases[] = {
        {"Born", 5, 8, 10},         {"Remark", 1, 200, 200},  {"At", 6, 5, 8},
        {"Nothing", 0, 7, 7},       {"Capped", 2, 74, 73},    {"Exact", 2, 73, 73},
        {"Narrow", 2, 10, 10},      {"Wide2", 2, 0x7FFF, 73}, {"Big", 1, 0x1234, 4660},
        {"Neg", 1, -32768, -32768}, {"Amount", 3, 10, 10},    {"Tiny", 4, 3, 3},
        {"Day", 5, 10, 10},         {"Day12", 5, 12, 12},     {"NegDate", 5, -32768, 10},
        {"Seven", 7, 9, 9},         {"Clock", 6, 8, 8},       {"Clock12", 6, 12, 12},
        {"NegTime", 6, -1, 8},      {"High", 255, 3, 3},      {"NegNum", 3, -5, -5},
        {"Zero2", 2, 0, 0},         {"NegText2", 2, -3, -3},  {"Hundred", 100, -7, -7},
    };
    SmdWriter w;
    for (const Case& c : cases) w.column(c.name, c.type, c.width);
    std::vector<uint8_t> file = w.build();
    const uint32_t big = fmt::kDescriptorTableOffset + 8 * fmt::kDescriptorSize;
    ASSERT_EQ(file[big], 0x34);
    ASSERT_EQ(file[big + 1], 0x12);
    file.resize(file.size() + 8, 0);  // a data area: one empty record block
    Document doc(file);
    ASSERT_EQ(doc.open(), 0);
    doc.section();

    const std::vector<ColumnDesc> got = descs(doc);
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        expectDesc(got[i], expectedDesc(c.name, c.type, c.width, c.display));
    }
}

TEST(Columns, NamesAreCopiedUpTo22Bytes) {
    const std::string n22 = "ABCDEFGHIJKLMNOPQRSTUV";
    const std::string n21 = "abcdefghijklmnopqrstu";
    const std::string high = "\xC4\xE9\x80\xFF";
    struct Case {
        std::string inFile, seen;
    } cases[] = {
        {n22, n22},                          // no NUL in the file
        {n21, n21},                          // followed by a NUL
        {std::string("\0Hidden", 7), ""},    // first byte NUL: empty
        {high, high},                        // bytes with the top bit set, unchanged
        {std::string("AB\0CDEF", 7), "AB"},  // the name area past the NUL is 0
        {n22, n22},                          // after a name with bytes past its NUL
    };
    SmdWriter w;
    for (const Case& c : cases) w.column(c.inFile, fmt::kTypeText, 5);
    w.record(std::vector<Cell>(std::size(cases), Cell::null()));
    Document doc(w.build());
    ASSERT_EQ(doc.open(), 0);
    doc.section();

    const std::vector<ColumnDesc> got = descs(doc);
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        expectDesc(got[i], expectedDesc(cases[i].seen, fmt::kTypeText, 5, 5));
    }
    EXPECT_EQ(got[0].name[22], '\0');  // offset 30 of the record
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&got[0])[30], 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&got[0])[29], 'V');
}

// Bytes 2, 3 and 5 of each descriptor are read and dropped.
TEST(Columns, UnusedDescriptorBytesChangeNothing) {
    SmdWriter w;
    w.column("T", 1, 6).column("N", 3, 8).column("D", 5, 8).column("X", 0, 2);
    w.record({Cell::text("ab"), Cell::number(7), Cell::date(36000), Cell::text("")});
    std::vector<uint8_t> plain = w.build();
    std::vector<uint8_t> noisy = plain;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t at = fmt::kDescriptorTableOffset + i * fmt::kDescriptorSize;
        noisy[at + 2] = 0xFF;
        noisy[at + 3] = 0x80;
        noisy[at + 5] = 0x06;
    }
    Document a(plain), b(noisy);
    a.run();
    b.run();

    EXPECT_EQ(describe(b.events()), describe(a.events()));
    const auto da = descs(a), db = descs(b);
    ASSERT_EQ(db.size(), da.size());
    for (size_t i = 0; i < da.size(); ++i) expectDesc(db[i], da[i]);
}

TEST(Columns, NoFieldsDescribesNoColumn) {
    for (uint16_t count : {0, 0x8000, 0xFFFF}) {
        SmdWriter w;
        w.column("A", 1, 4).column("B", 3, 8).record({Cell::text("x"), Cell::number(1)});
        w.fieldCount(count);
        Document doc(w.build());
        ASSERT_EQ(doc.open(), 0) << count;
        doc.section();

        std::vector<std::string> want = kSectionStart;
        want.insert(want.end(), kSectionEnd.begin(), kSectionEnd.end());
        EXPECT_EQ(describe(doc.events()), want) << count;
    }
}

TEST(Columns, SectionKeepsTheStreamPositionAndCanRunAgain) {
    SmdWriter w;
    w.column("A", 1, 4).column("B", 3, 8);
    w.filler(0x80, 40)
        .record({Cell::text("x"), Cell::number(1)})
        .record({Cell::text("y"), Cell::null()});
    Document doc(w.build());
    ASSERT_EQ(doc.open(), 0);
    const uint32_t before = VwCharTell(doc.stream());
    ASSERT_EQ(before, w.recordPositions()[0]);

    doc.section();
    EXPECT_EQ(VwCharTell(doc.stream()), before);
    const auto first = describe(doc.events());
    doc.events().clear();
    doc.section();
    EXPECT_EQ(VwCharTell(doc.stream()), before);
    EXPECT_EQ(describe(doc.events()), first);

    doc.events().clear();
    EXPECT_EQ(doc.readUntilDone(), std::vector<int32_t>{1});
    const auto pos = w.recordPositions();
    EXPECT_EQ(doc.reading(), (std::vector<std::string>{text("x"), raw(1.0), endAt(pos[0]),
                                                       text("y"), kNull, endAt(pos[1]), kDataEnd}));
}

// A descriptor that the end of the file cuts is described with width 0 and
// type 0 and the part of its name that the file holds; its field is then a
// field of no type, so records deliver nothing for it.
TEST(Columns, DescriptorCutByTheEndOfTheFile) {
    const std::string name = "ABCDEFGHIJKLMNOPQRSTUV";
    for (uint32_t kept : {0u, 1u, 2u, 4u, 5u, 6u, 10u, 27u}) {
        SmdWriter w;
        w.column("T", fmt::kTypeText, 5).column(name, fmt::kTypeNumber, 8).column("third", 1, 5);
        // The chain lies in the bytes before the header, so that the file
        // can end inside the descriptor table.
        w.dataStart(0x100);
        w.record({Cell::text("hi"), Cell::number(1), Cell::text("no")});
        w.record({Cell::text("yo"), Cell::number(2), Cell::text("no")});
        std::vector<uint8_t> file = w.build();
        file.resize(fmt::kDescriptorTableOffset + fmt::kDescriptorSize + kept);
        Document doc(file);
        SCOPED_TRACE(kept);
        ASSERT_EQ(doc.open(), 0);
        doc.section();

        const std::vector<ColumnDesc> got = descs(doc);
        ASSERT_EQ(got.size(), 3u);
        expectDesc(got[0], expectedDesc("T", fmt::kTypeText, 5, 5));
        const size_t nameBytes = kept > fmt::kDescNameOffset ? kept - fmt::kDescNameOffset : 0;
        expectDesc(got[1], expectedDesc(name.substr(0, nameBytes), 0, 0, 0));
        expectDesc(got[2], expectedDesc("", 0, 0, 0));

        doc.events().clear();
        EXPECT_EQ(doc.readUntilDone(), std::vector<int32_t>{1});
        const auto pos = w.recordPositions();
        EXPECT_EQ(doc.reading(), (std::vector<std::string>{text("hi"), endAt(pos[0]), text("yo"),
                                                           endAt(pos[1]), kDataEnd}));
    }
}

}  // namespace
