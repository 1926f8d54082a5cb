// SPDX-License-Identifier: MIT
// VwStreamRead and the value readers: values of every type in both record
// layouts, empty values and the bytes they take, text rules, the block chain,
// stopping, and files that end too early.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "reader/smd_format.h"
#include "support/document.h"
#include "support/smd_writer.h"

namespace {

using namespace smdtest;
namespace fmt = smd::format;

using Strings = std::vector<std::string>;

// The expected reading of records laid out as in the writer: each record's
// cells followed by its end mark, then the data end.
Strings expectRecords(const std::vector<Strings>& cells, const std::vector<uint32_t>& positions,
                      bool dataEnd = true) {
    Strings out;
    for (size_t i = 0; i < cells.size(); ++i) {
        out.insert(out.end(), cells[i].begin(), cells[i].end());
        out.push_back(endAt(positions.at(i)));
    }
    if (dataEnd) out.push_back(kDataEnd);
    return out;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Records, ValuesOfEveryTypeInBothLayouts) {
    for (uint8_t flag : {0, 1}) {
        SmdWriter w;
        w.column("T1", 1, 10).column("T2", 2, 6).column("N3", 3, 8).column("N4", 4, 12);
        w.column("D5", 5, 10).column("H6", 6, 9).fixedWidth(flag);
        w.record({Cell::text("Hello"), Cell::text("abc"), Cell::number(1.5),
                  Cell::raw8({1, 2, 3, 4, 5, 6, 7, 8}), Cell::date(35000), Cell::time(0.5)});
        w.record({Cell::text("ABCDEFGHIJ"), Cell::text("xyz123"), Cell::number(-2),
                  Cell::number(1e300), Cell::date(0), Cell::time(0.999)});
        Document doc(w.build());

        EXPECT_EQ(doc.run(), std::vector<int32_t>{1});
        EXPECT_EQ(doc.reading(),
                  expectRecords({{text("Hello"), text("abc"), raw(1.5),
                                  raw({1, 2, 3, 4, 5, 6, 7, 8}), raw(35000.0), raw(0.5)},
                                 {text("ABCDEFGHIJ"), text("xyz123"), raw(-2.0), raw(1e300),
                                  raw(0.0), raw(0.999)}},
                                w.recordPositions()))
            << "flag " << int(flag);
        for (const OutputEvent& e : doc.events()) EXPECT_EQ(e.user1, doc.out().user1());
    }
}

// Records the stream position at each SOCellValue call, so that a test sees
// how many bytes a field had taken when its value was delivered.
struct CellProbe {
    struct Seen {
        bool isNull;
        uint32_t position;
        std::string text;
    };
    static inline CharStream* stream = nullptr;
    static inline std::vector<Seen> seen;
    static inline size_t firstText = 0;  // cells from this index on are texts
    static int32_t cell(const void* value, uint32_t, uint32_t) {
        Seen s{value == nullptr, VwCharTell(stream), {}};
        if (value != nullptr && seen.size() >= firstText) s.text = static_cast<const char*>(value);
        seen.push_back(s);
        return 0;
    }
    static void install(Document& doc, size_t textsFrom) {
        stream = doc.stream();
        seen.clear();
        firstText = textsFrom;
        VwSetSoRtn(SO_CELL_VALUE, reinterpret_cast<SoRtn>(cell), doc.proc());
    }
};

// An empty field followed by a text sentinel. Type 1 delivers its null
// before it skips its byte, type 2 after; types 3 to 6 skip their width first.
TEST(Records, EmptyValuesTakeTheirBytes) {
    struct Case {
        uint8_t type;
        int16_t width;
        uint8_t status;
        uint32_t consumedBeforeNull;  // counted from the first value byte
    } cases[] = {
        {1, 5, 9, 0}, {2, 5, 9, 1},   {1, 5, 3, 0},      {2, 5, 3, 1}, {3, 10, 9, 10},
        {3, 1, 9, 1}, {4, 10, 3, 10}, {5, 10, 9, 10},    {6, 3, 9, 3}, {3, 8, 9, 8},
        {4, 0, 9, 0}, {5, -5, 9, 0},  {6, -32768, 3, 0},
    };
    for (uint8_t flag : {0, 1}) {
        for (const Case& c : cases) {
            // A negative width would move the next fixed-width field backwards.
            if (flag != 0 && c.width < 0) continue;
            SmdWriter w;
            w.column("E", c.type, c.width).column("S", fmt::kTypeText, 4).fixedWidth(flag);
            w.record({Cell::null().status(c.status), Cell::text("ok")});
            Document doc(w.build());
            CellProbe::install(doc, 1);
            SCOPED_TRACE(testing::Message()
                         << "type " << int(c.type) << " width " << c.width << " status "
                         << int(c.status) << " flag " << int(flag));

            EXPECT_EQ(doc.run(), std::vector<int32_t>{1});
            ASSERT_EQ(CellProbe::seen.size(), 2u);
            EXPECT_TRUE(CellProbe::seen[0].isNull);
            const uint32_t firstValue = w.recordPositions()[0] + 2;
            EXPECT_EQ(CellProbe::seen[0].position, firstValue + c.consumedBeforeNull);
            EXPECT_FALSE(CellProbe::seen[1].isNull);
            EXPECT_EQ(CellProbe::seen[1].text, "ok");
        }
    }
}

TEST(Records, StatusBytes9And3MarkEmptyAllOthersPresent) {
    const uint8_t present[] = {0, 1, 2, 4, 8, 10, 0x7F, 0x80, 0xFF};
    SmdWriter w;
    std::vector<Cell> cells;
    Strings want;
    for (uint8_t s : present) {
        cells.push_back(Cell::text("v").status(s));
        want.push_back(text("v"));
    }
    for (uint8_t s : {9, 3}) {
        cells.push_back(Cell::null().status(s));
        want.push_back(kNull);
    }
    for (size_t i = 0; i < cells.size(); ++i) w.column("C" + std::to_string(i), 1, 3);
    w.record(cells);
    Document doc(w.build());

    doc.run();
    EXPECT_EQ(doc.reading(), expectRecords({want}, w.recordPositions()));
}

// A value on a field marked empty is passed over as an empty value takes:
// one byte of a text, width bytes of a number.
TEST(Records, ValueBehindAnEmptyStatusIsNotRead) {
    SmdWriter w;
    w.column("N", 3, 8).column("T", 1, 4).fixedWidth(0);
    w.record({Cell::number(9).status(9), Cell::text("ok")});
    Document doc(w.build());

    doc.run();
    EXPECT_EQ(doc.reading(), expectRecords({{kNull, text("ok")}}, w.recordPositions()));
}

// Text rules, with the exact bytes of the record: the text field, then a
// text sentinel that shows where the next field was read from. The stream
// position at the text's SOCellValue gives the bytes that the text took.
TEST(Records, TextValues) {
    const std::string a1024(1024, 'a');
    struct Case {
        const char* what;
        uint8_t flag;
        int16_t width;
        std::string bytes;  // the text field's bytes as stored
        std::string seen;
        uint32_t consumed;
    } cases[] = {
        {"ends at a NUL", 0, 5, std::string("AB\0", 3), "AB", 3},
        {"full width skips one byte", 0, 5, "ABCDEX", "ABCDE", 6},
        {"only a NUL is an empty text", 0, 5, std::string("\0", 1), "", 1},
        {"tilde is a space", 0, 10, std::string("A~B\0", 4), "A B", 4},
        {"three tildes", 0, 3, "~~~!", "   ", 4},
        {"high bytes unchanged", 0, 10, std::string("\x80\xE9\xFF\x7F\x01\0", 6),
         "\x80\xE9\xFF\x7F\x01", 6},
        {"capped at 1024, the NUL is the skipped byte", 0, 2000, a1024 + std::string("\0", 1),
         a1024, 1025},
        {"capped at 1024, any byte is skipped", 0, 2000, a1024 + "#", a1024, 1025},
        {"capped at 1024 at width 1024", 0, 1024, a1024 + "#", a1024, 1025},
        {"fixed: full width, no byte more", 1, 5, "ABCDE", "ABCDE", 5},
        {"fixed: next field from its own start", 1, 10, std::string("abc\0ZZZZZZ", 10), "abc", 4},
        {"fixed: NUL ends the text", 1, 5, std::string("AB\0CD", 5), "AB", 3},
        {"fixed: tildes", 1, 4, "~a~~", " a  ", 4},
        {"fixed: capped at 1024", 1, 2000, std::string(2000, 'b'), std::string(1024, 'b'), 1024},
    };
    for (const Case& c : cases) {
        SmdWriter w;
        w.column("T", fmt::kTypeText, c.width).column("S", fmt::kTypeText, 4).fixedWidth(c.flag);
        std::vector<uint8_t> body = {0, 0};
        const std::vector<uint8_t> value = bytesOf(c.bytes);
        body.insert(body.end(), value.begin(), value.end());
        const std::vector<uint8_t> sentinel = bytesOf(std::string("ok\0\0", 4));
        body.insert(body.end(), sentinel.begin(), sentinel.end());
        w.block(0x00, body);
        Document doc(w.build());
        CellProbe::install(doc, 0);
        SCOPED_TRACE(c.what);

        EXPECT_EQ(doc.run(), std::vector<int32_t>{1});
        ASSERT_EQ(CellProbe::seen.size(), 2u);
        EXPECT_EQ(CellProbe::seen[0].text, c.seen);
        EXPECT_EQ(CellProbe::seen[0].position, w.recordPositions()[0] + 2 + c.consumed);
        EXPECT_EQ(CellProbe::seen[1].text, "ok");
    }
}

// Texts are copied many bytes at a time: a NUL and tildes at every place in
// a long value, with bytes next to them that look like neither (0x7F, 0x7D,
// 0xFE, 0x01), end and change the text where the byte rule would.
TEST(Records, TextEndsAtItsNulWhereverItLies) {
    const std::string pattern = "a~\x7F\x7D\xFE\x01~~b\x7E\x80zZ~9 ";
    for (size_t length = 0; length < 48; ++length) {
        std::string stored;
        for (size_t i = 0; i < length; ++i) stored += pattern[(i * 5 + length) % pattern.size()];
        std::string seen = stored;
        for (char& c : seen) c = c == '~' ? ' ' : c;
        SmdWriter w;
        w.column("T", fmt::kTypeText, 48).column("S", fmt::kTypeText, 4);
        std::vector<uint8_t> body = {0, 0};
        const std::vector<uint8_t> value = bytesOf(stored + std::string("\0", 1));
        body.insert(body.end(), value.begin(), value.end());
        const std::vector<uint8_t> sentinel = bytesOf(std::string("o~k\0", 4));
        body.insert(body.end(), sentinel.begin(), sentinel.end());
        w.block(0x00, body);
        Document doc(w.build());
        CellProbe::install(doc, 0);
        SCOPED_TRACE(length);

        doc.run();
        ASSERT_EQ(CellProbe::seen.size(), 2u);
        EXPECT_EQ(CellProbe::seen[0].text, seen);
        EXPECT_EQ(CellProbe::seen[0].position, w.recordPositions()[0] + 2 + length + 1);
        EXPECT_EQ(CellProbe::seen[1].text, "o k");
    }
}

// Fields of types without a value reader: no value, the index moves on; in a
// fixed-width record the field still takes its width.
TEST(Records, FieldsOfOtherTypesDeliverNothing) {
    for (uint8_t flag : {0, 1}) {
        SmdWriter w;
        w.column("A", 1, 3).column("Z", 0, 4).column("B", 1, 3).column("S", 7, 2).column("C", 1, 3);
        w.column("F", 0xFF, 1).fixedWidth(flag);
        // In a variable-width record these fields take no bytes, whatever the
        // cell holds; in a fixed-width one they take their width.
        w.record({Cell::text("ab"), Cell::text("ZZZZ"), Cell::text("cd"), Cell::text("YY"),
                  Cell::text("ef"), Cell::text("X")});
        Document doc(w.build());
        doc.out().forceCellKind = COLUMN_KIND_TEXT;

        doc.run();
        EXPECT_EQ(doc.reading(),
                  expectRecords({{text("ab"), text("cd"), text("ef")}}, w.recordPositions()))
            << "flag " << int(flag);
    }
}

// In a fixed-width record an 8-byte value of a narrower field runs into the
// next field, which is then read from its own start again.
TEST(Records, FixedWidthNumberNarrowerThan8RunsIntoTheNextField) {
    SmdWriter w;
    w.column("N", 3, 4).column("T", 1, 6).fixedWidth(1);
    w.record({Cell::raw8({1, 2, 3, 4, 5, 6, 7, 8}), Cell::text("hello")});
    Document doc(w.build());

    doc.run();
    EXPECT_EQ(doc.reading(), expectRecords({{raw({1, 2, 3, 4, 'h', 'e', 'l', 'l'}), text("hello")}},
                                           w.recordPositions()));
}

// The offsets of fixed-width fields add up signed widths: a negative width
// moves the next field back into the one before it.
TEST(Records, FixedWidthFieldOffsetsAddSignedWidths) {
    SmdWriter w;
    w.column("A", 1, 6).column("B", 0, -3).column("C", 1, 4).fixedWidth(1);
    std::vector<uint8_t> body = {0, 0, 0};
    const std::vector<uint8_t> fields = bytesOf(std::string("ab\0XYZ\0\0\0\0", 10));
    body.insert(body.end(), fields.begin(), fields.end());
    w.block(0x00, body);
    Document doc(w.build());
    doc.out().forceCellKind = COLUMN_KIND_TEXT;

    doc.run();
    EXPECT_EQ(doc.reading(), expectRecords({{text("ab"), text("XYZ")}}, w.recordPositions()));
}

// read_string is exported: a field number outside the 50 entries of the
// field table reads no entry past them and still delivers one value.
TEST(Records, TextReaderWithAFieldNumberOutsideTheTable) {
    SmdWriter w;
    w.column("T", fmt::kTypeText, 8).record({Cell::text("abcdefg")});
    Document doc(w.build());
    ASSERT_EQ(doc.open(), 0);
    doc.section();
    doc.out().forceCellKind = COLUMN_KIND_TEXT;
    for (int32_t field : {50, 1000, 32767, -1, -32768, 0x10000 + 50}) {
        doc.events().clear();
        read_string(field, doc.proc());
        EXPECT_EQ(doc.cells().size(), 1u) << field;
    }
}

TEST(Records, FillerBlocksAnywhereAndEveryOtherTypeIsARecord) {
    SmdWriter w;
    w.column("T", 1, 4).column("N", 3, 8);
    w.filler(0x80, 0).record({Cell::text("A"), Cell::number(1)});
    w.filler(0x40, 5).filler(0x40, 0).filler(0x40, 3);
    w.block(0xC0, w.recordBody({Cell::text("B"), Cell::number(2)}));
    w.filler(0x80, 0).filler(0x80, 0).filler(0x80, 0);
    w.block(0x01, w.recordBody({Cell::text("C"), Cell::null()}), 0x80);
    w.block(0xFF, w.recordBody({Cell::null(), Cell::number(4)}), 0x40);
    w.filler(0x40, 2);
    Document doc(w.build());

    EXPECT_EQ(doc.run(), std::vector<int32_t>{1});
    EXPECT_EQ(
        doc.reading(),
        expectRecords(
            {{text("A"), raw(1.0)}, {text("B"), raw(2.0)}, {text("C"), kNull}, {kNull, raw(4.0)}},
            w.recordPositions()));
}

// Ten records; a record block past the count keeps the last walk inside the
// buffer, so any host Seek on the second call would be a seek to the record.
TEST(Records, HostStopsAfterTheThirdRecord) {
    SmdWriter w;
    w.column("T", 1, 4);
    for (int i = 0; i < 11; ++i) w.record({Cell::text(std::to_string(i + 1))});
    w.recordCount(10);
    Document doc(w.build());
    doc.out().endMarkAnswer = [](size_t index, uint32_t) { return index == 2 ? 1 : 0; };
    ASSERT_EQ(doc.open(), 0);
    doc.section();
    const auto pos = w.recordPositions();

    doc.events().clear();
    EXPECT_EQ(doc.read(), 0);
    EXPECT_EQ(doc.reading(), expectRecords({{text("1")}, {text("2")}, {text("3")}}, pos, false));
    EXPECT_EQ(VwCharTell(doc.stream()), pos[3]);

    doc.events().clear();
    doc.file().clearCalls();
    EXPECT_EQ(doc.read(), 1);
    std::vector<Strings> rest;
    for (int i = 4; i <= 10; ++i) rest.push_back({text(std::to_string(i))});
    EXPECT_EQ(doc.reading(), expectRecords(rest, {pos.begin() + 3, pos.end()}));
    EXPECT_EQ(doc.file().count(HostOp::Seek), 0u);
}

// Only the low 16 bits of the answer to a record end mark count.
TEST(Records, StopAnswerUsesItsLow16Bits) {
    struct Case {
        int32_t answer;
        std::vector<int32_t> results;
    } cases[] = {
        {65536, {1}},           {int32_t(0xFFFF0000), {1}}, {0x10001, {0, 0, 0, 1}},
        {0x8000, {0, 0, 0, 1}}, {-1, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SmdWriter w;
        w.column("T", 1, 4);
        for (int i = 0; i < 3; ++i) w.record({Cell::text("r")});
        Document doc(w.build());
        doc.out().endMarkAnswer = [&c](size_t, uint32_t) { return c.answer; };

        EXPECT_EQ(doc.run(), c.results) << c.answer;
        EXPECT_EQ(doc.endMarks().size(), 4u) << c.answer;
    }
}

// SODummy answers the kind passed, EM_RECORD_END, so it stops after every
// record.
TEST(Records, DummyEndMarkStopsAfterEveryRecord) {
    SmdWriter w;
    w.column("T", 1, 4);
    for (int i = 0; i < 3; ++i) w.record({Cell::text(std::to_string(i))});
    Document doc(w.build());
    VwSetSoRtn(SO_END_MARK, nullptr, doc.proc());
    // The recorder sees no end mark to start a new record's cells at.
    doc.out().forceCellKind = COLUMN_KIND_TEXT;
    ASSERT_EQ(doc.open(), 0);
    doc.section();

    for (int i = 0; i < 3; ++i) {
        doc.events().clear();
        EXPECT_EQ(doc.read(), 0) << i;
        EXPECT_EQ(doc.reading(), Strings{text(std::to_string(i))}) << i;
    }
    doc.events().clear();
    EXPECT_EQ(doc.read(), 1);
    EXPECT_TRUE(doc.events().empty());
    EXPECT_EQ(doc.getData().recNumber, 3);
}

TEST(Records, NoFieldsStillGivesEveryRecordItsEndMark) {
    for (uint16_t count : {0, 0x8000, 0xFFFF}) {
        SmdWriter w;
        w.column("T", 1, 4).column("N", 3, 8).fieldCount(count);
        for (int i = 0; i < 3; ++i) w.record({Cell::text("r"), Cell::number(i)});
        Document doc(w.build());

        EXPECT_EQ(doc.run(), std::vector<int32_t>{1}) << count;
        EXPECT_EQ(doc.reading(), expectRecords({{}, {}, {}}, w.recordPositions())) << count;
        EXPECT_EQ(doc.getData().recNumber, 3) << count;
    }
}

TEST(Records, FiftyFieldsAreAllDescribedAndRead) {
    SmdWriter w;
    std::vector<Cell> first, second;
    Strings wantFirst, wantSecond;
    for (int i = 0; i < fmt::kMaxFields; ++i) {
        const auto type = static_cast<uint8_t>(1 + i % 6);
        w.column("F" + std::to_string(i), type, 8);
        if (type <= 2) {
            first.push_back(Cell::text("t" + std::to_string(i)));
            wantFirst.push_back(text("t" + std::to_string(i)));
        } else {
            first.push_back(Cell::number(i));
            wantFirst.push_back(raw(double(i)));
        }
        second.push_back(Cell::null());
        wantSecond.push_back(kNull);
    }
    w.record(first).record(second);
    Document doc(w.build());

    EXPECT_EQ(doc.run(), std::vector<int32_t>{1});
    EXPECT_EQ(doc.out().byId(SO_COLUMN_DESC).size(), 50u);
    EXPECT_EQ(doc.out().byId(SO_COLUMN_DESC).back().desc.name, std::string("F49"));
    EXPECT_EQ(doc.reading(), expectRecords({wantFirst, wantSecond}, w.recordPositions()));
}

// Reading ends where the file does: a record whose block header the file
// does not hold whole is not delivered, whatever the record count says.
TEST(Records, ReadingEndsAtTheEndOfTheFile) {
    struct Case {
        const char* what;
        uint32_t declared;
        int32_t cut;  // bytes kept of the fourth block (-1: the whole file)
    } cases[] = {
        {"count too large", 8, -1}, {"fourth block missing", 5, 0}, {"one header byte", 5, 1},
        {"two header bytes", 5, 2}, {"three header bytes", 5, 3},   {"count 65535", 65535, 0},
    };
    for (const Case& c : cases) {
        SmdWriter w;
        w.column("T", 1, 4).column("N", 3, 8);
        for (int i = 0; i < (c.cut < 0 ? 3 : 5); ++i) w.record({Cell::text("r"), Cell::number(i)});
        w.recordCount(c.declared);
        std::vector<uint8_t> file = w.build();
        if (c.cut >= 0) file.resize(w.blockOffsets()[3] + static_cast<uint32_t>(c.cut));
        Document doc(file);

        EXPECT_EQ(doc.run(), std::vector<int32_t>{1}) << c.what;
        EXPECT_EQ(
            doc.reading(),
            expectRecords({{text("r"), raw(0.0)}, {text("r"), raw(1.0)}, {text("r"), raw(2.0)}},
                          w.recordPositions()))
            << c.what;
        EXPECT_EQ(doc.getData().recNumber, 3) << c.what;
    }
}

// A record whose block header the file holds is delivered, with what the
// file still holds of its values: a text ends at the end of the file, an
// 8-byte value that is not whole and a field whose status byte is missing
// are null.
TEST(Records, RecordCutInsideItsBody) {
    struct Case {
        uint8_t flag;
        uint32_t kept;  // bytes of the body that the file holds
        Strings seen;
    };
    // Variable width: 4 status bytes, "abcdef" NUL (7), 8, "xyz" NUL (4), 8.
    // Fixed width: 4 status bytes, 10, 8, 10, 8.
    const Case cases[] = {
        {0, 0, {kNull, kNull, kNull, kNull}},
        {0, 2, {text(""), kNull, kNull, kNull}},
        {0, 4, {text(""), kNull, text(""), kNull}},
        {0, 7, {text("abc"), kNull, text(""), kNull}},
        {0, 11, {text("abcdef"), kNull, text(""), kNull}},
        {0, 18, {text("abcdef"), kNull, text(""), kNull}},
        {0, 19, {text("abcdef"), raw(2.5), text(""), kNull}},
        {0, 21, {text("abcdef"), raw(2.5), text("xy"), kNull}},
        {0, 30, {text("abcdef"), raw(2.5), text("xyz"), kNull}},
        {0, 31, {text("abcdef"), raw(2.5), text("xyz"), raw(3.5)}},
        {1, 3, {text(""), kNull, text(""), kNull}},
        {1, 9, {text("abcde"), kNull, text(""), kNull}},
        {1, 21, {text("abcdef"), kNull, text(""), kNull}},
        {1, 22, {text("abcdef"), raw(2.5), text(""), kNull}},
        {1, 33, {text("abcdef"), raw(2.5), text("xyz"), kNull}},
    };
    for (const Case& c : cases) {
        SmdWriter w;
        w.column("A", 1, 10)
            .column("B", 3, 8)
            .column("C", 2, 10)
            .column("D", 4, 8)
            .fixedWidth(c.flag);
        w.record({Cell::text("one"), Cell::number(1), Cell::text("two"), Cell::number(2)});
        w.record({Cell::text("abcdef"), Cell::number(2.5), Cell::text("xyz"), Cell::number(3.5)});
        w.recordCount(5);
        std::vector<uint8_t> file = w.build();
        const auto pos = w.recordPositions();
        ASSERT_LE(pos[1] + c.kept, file.size());
        file.resize(pos[1] + c.kept);
        Document doc(file);

        EXPECT_EQ(doc.run(), std::vector<int32_t>{1});
        EXPECT_EQ(doc.reading(),
                  expectRecords({{text("one"), raw(1.0), text("two"), raw(2.0)}, c.seen}, pos))
            << "flag " << int(c.flag) << " kept " << c.kept;
    }
}

TEST(Records, EightByteValueCutByTheEndOfTheFileIsNull) {
    for (uint8_t type : {3, 4, 5, 6}) {
        for (uint32_t valueBytes : {0u, 1u, 4u, 7u, 8u}) {
            SmdWriter w;
            w.column("V", type, 8).record({Cell::raw8({1, 2, 3, 4, 5, 6, 7, 8})});
            std::vector<uint8_t> file = w.build();
            file.resize(w.recordPositions()[0] + 1 + valueBytes);
            Document doc(file);

            doc.run();
            const std::string want = valueBytes == 8 ? raw({1, 2, 3, 4, 5, 6, 7, 8}) : kNull;
            EXPECT_EQ(doc.reading(), expectRecords({{want}}, w.recordPositions()))
                << "type " << int(type) << " bytes " << valueBytes;
        }
    }
}

// A small fixed-width file lies in one buffer: after the header is reached,
// the re-seeks to each field's start cost no host call at all.
TEST(Records, FixedWidthReseeksInTheBufferCostNoHostCall) {
    SmdWriter w;
    w.column("T", 1, 10).column("N", 3, 12).column("U", 2, 5).column("Z", 0, 3).fixedWidth(1);
    for (int i = 0; i < 20; ++i)
        w.record({Cell::text("t"), Cell::number(i), Cell::text("u"), Cell::null()});
    w.record({Cell::null(), Cell::null(), Cell::null(), Cell::null()}).recordCount(20);
    const std::vector<uint8_t> file = w.build();
    ASSERT_LT(file.size(), fmt::kRecordCountOffset + 2048);
    Document doc(file);

    ASSERT_EQ(doc.run(), std::vector<int32_t>{1});
    EXPECT_EQ(doc.cells().size(), 60u);
    EXPECT_EQ(doc.file().count(HostOp::Seek), 1u);  // to the header
    EXPECT_EQ(doc.file().count(HostOp::Tell), 1u);
    EXPECT_EQ(doc.file().count(HostOp::Read), 1u);
}

// Over several buffers, with every value filling its field so that each
// re-seek lands where the reading stands: one Tell and one Read per 2048
// bytes, each Read going on where the one before ended, and no Seek but the
// one to the header and those to the spot where the host file already
// stands (a field or block that starts right past the buffer).
TEST(Records, FixedWidthFileIsReadOnceFromTheHost) {
    SmdWriter w;
    w.column("T", 1, 30).column("N", 5, 8).column("U", 1, 7).fixedWidth(1);
    for (int i = 0; i < 200; ++i) {
        std::string t = "row" + std::to_string(i);
        t.resize(30, '.');
        w.record({Cell::text(t), Cell::date(i), Cell::text("~~~~~~~")});
    }
    const std::vector<uint8_t> file = w.build();
    Document doc(file);

    ASSERT_EQ(doc.run(), std::vector<int32_t>{1});
    EXPECT_EQ(doc.cells().size(), 600u);
    EXPECT_EQ(doc.cells().back().text, "       ");

    const std::vector<HostCall>& calls = doc.file().calls();
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(calls[0].op, HostOp::Seek);
    EXPECT_EQ(calls[0].offset, int32_t(fmt::kRecordCountOffset));
    uint32_t hostPos = fmt::kRecordCountOffset;
    size_t reads = 0, filled = 0;
    for (size_t i = 1; i < calls.size(); ++i) {
        const HostCall& call = calls[i];
        if (call.op == HostOp::Seek) {
            EXPECT_EQ(call.whence, 0u) << "call " << i;
            EXPECT_EQ(uint32_t(call.offset), hostPos) << "call " << i;
        } else if (call.op == HostOp::Read) {
            EXPECT_EQ(call.wanted, 2048u);
            EXPECT_EQ(call.position, hostPos) << "call " << i;
            hostPos = call.position + call.got;
            ++reads;
            if (call.got != 0) ++filled;
        }
    }
    // The walk after the last record finds the end of the file (each byte of
    // the missing block header asks the host once more).
    EXPECT_EQ(hostPos, file.size());
    EXPECT_GT(reads, filled);
    const size_t span = file.size() - fmt::kRecordCountOffset;
    EXPECT_EQ(filled, (span + 2047) / 2048);
    EXPECT_EQ(doc.file().count(HostOp::Tell), reads);
}

}  // namespace
