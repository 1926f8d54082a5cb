// SPDX-License-Identifier: MIT
// Columns and cells: kinds, widths, typed values of every kind with their
// edge values, nulls, raw bytes, and how long a row's answers stay valid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/programs.h"
#include "support/smd_writer.h"
#include "support/tables.h"
#include "table_test_support.h"

namespace {

using namespace smdtabletest;
using smdtest::Cell;
using smdtest::SmdWriter;
using smdtest::TempDir;

// Checks how columns and cells come back from small tables that the tests write themselves into a
// temporary directory. SmdWriter or mixedTable lays out the file, openTable gives a handle, and
// smdtable_next must fetch a row before the cell calls have anything to answer. Some tests compare
// whole rows as strings of the form kind:value, which readRows makes and rowsOf wraps for tables
// of a single column. Others call the cell functions directly, to see return codes, flags, exact
// bits and pointer lifetimes that the strings don't show.
TEST(TableColumns, EachColumnHasItsNameKindAndWidths) {
    TempDir dir;
    TablePtr t = openTable(dir.put("m.smd", smdtest::mixedTable()));
    ASSERT_EQ(smdtable_column_count(t.get()), 7) << smdtable_errmsg(t.get());
    struct Expected {
        const char* name;
        int kind, width, fieldType;
    };
    // Several field types can share a kind: qty and price are both numbers and name and memo both
    // text, so only field_type tells them apart. The column odd has a width but no kind, and its
    // cells read as null.
    const Expected expected[] = {
        {"name", SMDTABLE_KIND_TEXT, 12, kText},        {"qty", SMDTABLE_KIND_NUMBER, 8, kNumber},
        {"when", SMDTABLE_KIND_DATE, 10, kDate},        {"at", SMDTABLE_KIND_TIME, 8, kTime},
        {"memo", SMDTABLE_KIND_TEXT, 30, kTextCapped},  {"odd", SMDTABLE_KIND_NONE, 4, kNoValues},
        {"price", SMDTABLE_KIND_NUMBER, 8, kNumberAlt},
    };
    for (int i = 0; i < 7; ++i) {
        const smdtable_column_info* c = smdtable_column(t.get(), i);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->name, expected[i].name);
        EXPECT_EQ(c->kind, expected[i].kind) << c->name;
        EXPECT_EQ(c->width, expected[i].width) << c->name;
        EXPECT_EQ(c->field_type, expected[i].fieldType) << c->name;
        EXPECT_GT(c->display_width, 0) << c->name;
    }
    // Valid indexes are 0 to 6, so the first index past the end and a negative one must both give
    // null.
    EXPECT_EQ(smdtable_column(t.get(), 7), nullptr);
    EXPECT_EQ(smdtable_column(t.get(), -1), nullptr);
}

TEST(TableCells, EveryKindArrivesTypedAndColumnsWithoutValuesAreNull) {
    TempDir dir;
    TablePtr t = openTable(dir.put("m.smd", smdtest::mixedTable()));
    // A stored day fraction of 0.5 is noon, 0.5 * 86400 = 43200 seconds. The last number is the
    // double nearest to 1e-07, printed with 17 significant digits so that no bit is lost.
    const std::vector<Row> expected = {
        {"text:Ann Lee", "number:3", "date:1900-01-01", "time:43200", "text:plain", "null",
         "number:2.5"},
        {"text:B, \"quoted\"", "number:-0.5", "null", "null", "text:tab\there\\back", "null",
         "number:9.9999999999999995e-08"},
    };
    int end = 0;
    EXPECT_EQ(readRows(t.get(), &end), expected);
    EXPECT_EQ(end, SMDTABLE_DONE);
    EXPECT_EQ(smdtable_next(t.get()), SMDTABLE_DONE) << "the end stays the end";
    EXPECT_EQ(smdtable_warning_count(t.get()), 0);
}

// One column of the given type holding each value in turn.
std::vector<Row> rowsOf(uint8_t type, const std::vector<Cell>& values, int raw = 0) {
    SmdWriter w;
    w.column("v", type, 8);
    for (const Cell& c : values) w.record({c});
    TempDir dir;
    const smdtable_options o = optionsWith(nullptr, raw);
    // Declared after dir, so the handle is closed before the directory goes away.
    TablePtr t = openTable(dir.put("v.smd", w), &o);
    return readRows(t.get());
}

TEST(TableCells, NumbersAreTheEightBytesAsALittleEndianDouble) {
    const double inf = std::numeric_limits<double>::infinity();
    // The raw cell spells out the byte order: F0 3F at the end are the high bytes of
    // 0x3FF0000000000000, which is 1.0. The last cell holds the bytes of 7 but has status 3, and a
    // status other than zero makes it null whatever its bytes say.
    const std::vector<Row> rows =
        rowsOf(kNumber, {Cell::number(-0.0), Cell::number(inf), Cell::number(-inf),
                         Cell::number(std::nan("")), Cell::number(1e308),
                         Cell::raw8({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), Cell::null(),
                         Cell::number(7).status(3)});
    const std::vector<Row> expected = {{"number:-0"},  {"number:inf"},    {"number:-inf"},
                                       {"number:nan"}, {"number:1e+308"}, {"number:1"},
                                       {"null"},       {"null"}};
    EXPECT_EQ(rows, expected);
}

TEST(TableCells, DatesGiveTheCalendarOrTheirNumberWithAFlag) {
    TempDir dir;
    SmdWriter w;
    w.column("d", kDate, 10);
    // Day 1 is 1900-01-01. The values sit on both sides of each limit: -693594 is the first day of
    // year 1 and 2958464 the last day of 9999, while one step further is no date. Neither is a
    // fraction, a NaN or a number far out of range.
    const double values[] = {1,       0,       45350, -693594,      -693595,
                             2958464, 2958465, 1.5,   std::nan(""), 1e300};
    for (double v : values) w.record({Cell::date(v)});
    TablePtr t = openTable(dir.put("d.smd", w));
    struct Expected {
        int valid, year, month, day;
        int64_t dayNumber;
    };
    // The day number is the stored value plus 2415020, so 45350 gives 2460370. Without a valid
    // date every field here is zero.
    const Expected expected[] = {
        {1, 1900, 1, 1, 2415021},  {1, 1899, 12, 31, 2415020},
        {1, 2024, 2, 29, 2460370}, {1, 1, 1, 1, 1721426},
        {0, 0, 0, 0, 0},           {1, 9999, 12, 31, 5373484},
        {0, 0, 0, 0, 0},           {0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0},           {0, 0, 0, 0, 0},
    };
    for (size_t i = 0; i < std::size(values); ++i) {
        ASSERT_EQ(smdtable_next(t.get()), SMDTABLE_ROW);
        ASSERT_EQ(smdtable_cell_type(t.get(), 0), SMDTABLE_CELL_DATE);
        smdtable_date d;
        // The return value says that the cell could be read as a date, not that it is one: it is 1
        // for the invalid values too, and d.valid tells them apart.
        ASSERT_EQ(smdtable_cell_date(t.get(), 0, &d), 1);
        EXPECT_EQ(d.valid, expected[i].valid) << values[i];
        EXPECT_EQ(d.year, expected[i].year) << values[i];
        EXPECT_EQ(d.month, expected[i].month) << values[i];
        EXPECT_EQ(d.day, expected[i].day) << values[i];
        EXPECT_EQ(d.day_number, expected[i].dayNumber) << values[i];
        // The stored value survives whole, also when it is no date.
        const double stored = smdtable_cell_number(t.get(), 0);
        // Compared as bytes, since a NaN is never equal to itself and == would fail on it.
        EXPECT_EQ(std::memcmp(&d.days, &stored, sizeof stored), 0);
        EXPECT_EQ(std::memcmp(&d.days, &values[i], sizeof stored), 0) << values[i];
        // The value alone gives the same, without the table.
        smdtable_date alone;
        EXPECT_EQ(smdtable_date_of(values[i], smdtable_info(t.get())->date_origin, &alone),
                  expected[i].valid);
        // This compares the whole struct, any padding included, so both calls have to fill the
        // same bytes.
        EXPECT_EQ(std::memcmp(&alone, &d, sizeof d), 0) << values[i];
    }
    EXPECT_EQ(smdtable_date_of(1, SMD_DATE_ORIGIN, nullptr), 0);
}

TEST(TableCells, ATimeAloneIsWhatItsCellGives) {
    const double values[] = {0, 0.5, 59.4 / 86400, 1 - 1e-9, 1, -0.25, std::nan("")};
    TempDir dir;
    SmdWriter w;
    w.column("t", kTime, 8);
    for (double v : values) w.record({Cell::time(v)});
    TablePtr t = openTable(dir.put("t.smd", w));
    for (double v : values) {
        ASSERT_EQ(smdtable_next(t.get()), SMDTABLE_ROW);
        // The cell call and the call on the bare value must agree on the flag and on every byte of
        // the struct, for valid and invalid times alike. The expected seconds themselves are
        // checked in the next test.
        smdtable_time cell, alone;
        ASSERT_EQ(smdtable_cell_time(t.get(), 0, &cell), 1);
        EXPECT_EQ(smdtable_time_of(v, &alone), cell.valid) << v;
        EXPECT_EQ(std::memcmp(&alone, &cell, sizeof cell), 0) << v;
    }
    EXPECT_EQ(smdtable_time_of(0.5, nullptr), 0);
}

TEST(TableCells, TimesGiveSecondsOfTheDayOrTheirNumberWithAFlag) {
    // Seconds are rounded to the nearest: 1 - 1e-9 is 86399.9999 seconds and gives 86400, which
    // still counts as valid. A stored value of exactly 1 does not, so the limit applies to the
    // fraction and not to the rounded seconds. The question mark in the expected text marks a
    // value that is no time.
    const std::vector<Row> rows = rowsOf(
        kTime, {Cell::time(0), Cell::time(0.5), Cell::time(59.4 / 86400), Cell::time(1 - 1e-9),
                Cell::time(1), Cell::time(-0.25), Cell::time(std::nan(""))});
    const std::vector<Row> expected = {{"time:0"},  {"time:43200"},  {"time:59"},  {"time:86400"},
                                       {"time?:1"}, {"time?:-0.25"}, {"time?:nan"}};
    EXPECT_EQ(rows, expected);
}

TEST(TableCells, RawGivesTheStoredBytesOfEveryEightByteCell) {
    const Cell bytes = Cell::raw8({1, 2, 3, 4, 5, 6, 7, 8});
    for (uint8_t type : {kNumber, kNumberAlt, kDate, kTime}) {
        EXPECT_EQ(rowsOf(type, {bytes, Cell::null()}, 1),
                  (std::vector<Row>{{"raw:0102030405060708"}, {"null"}}))
            << int(type);
    }
    // Without raw the bytes are still there, and any 8-byte cell reads as a
    // date or a time; text and null cells do not.
    TempDir dir;
    SmdWriter w;
    w.column("n", kNumber, 8).column("t", kText, 4);
    w.record({bytes, Cell::text("ab")});
    TablePtr t = openTable(dir.put("r.smd", w));
    ASSERT_EQ(smdtable_next(t.get()), SMDTABLE_ROW);
    EXPECT_EQ(hexOf(smdtable_cell_raw(t.get(), 0), 8), "0102030405060708");
    smdtable_date d;
    smdtable_time tm;
    // The column is a number, yet both calls return 1, because they depend on the cell having
    // eight bytes and not on the column's kind.
    EXPECT_EQ(smdtable_cell_date(t.get(), 0, &d), 1);
    EXPECT_EQ(smdtable_cell_time(t.get(), 0, &tm), 1);
    EXPECT_EQ(smdtable_cell_raw(t.get(), 1), nullptr);
    EXPECT_EQ(smdtable_cell_number(t.get(), 1), 0.0);
    EXPECT_EQ(smdtable_cell_date(t.get(), 1, &d), 0);
    // A refused call still writes the struct, so a caller who ignores the return value finds valid
    // at 0.
    EXPECT_EQ(d.valid, 0);
    EXPECT_EQ(smdtable_cell_time(t.get(), 5, &tm), 0);
    // The 99 shows that the length is set to 0 even when no text is returned.
    size_t length = 99;
    EXPECT_EQ(smdtable_cell_text(t.get(), 0, &length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(TableCells, ARowStaysValidUntilTheNextCallAndCellsNeedARow) {
    TempDir dir;
    SmdWriter w;
    w.column("a", kText, 20).column("b", kText, 20);
    // A tilde stored in a text reads back as a space.
    w.record({Cell::text("first~a"), Cell::text("first~b")});
    w.record({Cell::text(std::string(20, 'x')), Cell::null()});
    TablePtr t = openTable(dir.put("t.smd", w));
    EXPECT_EQ(smdtable_row_index(t.get()), -1);
    EXPECT_EQ(smdtable_cell_type(t.get(), 0), SMDTABLE_CELL_NULL) << "no row yet";

    ASSERT_EQ(smdtable_next(t.get()), SMDTABLE_ROW);
    size_t la = 0, lb = 0;
    // Both pointers are held at once, so fetching the second cell must not disturb the text of the
    // first. The two calls after them do not move to another row and must leave the texts alone as
    // well.
    const char* a = smdtable_cell_text(t.get(), 0, &la);
    const char* b = smdtable_cell_text(t.get(), 1, &lb);
    smdtable_column_count(t.get());
    smdtable_info(t.get());
    EXPECT_EQ(std::string(a, la), "first a");
    EXPECT_EQ(std::string(b, lb), "first b");
    EXPECT_EQ(a[la], '\0');
    EXPECT_EQ(smdtable_row_index(t.get()), 0);

    ASSERT_EQ(smdtable_next(t.get()), SMDTABLE_ROW);
    EXPECT_EQ(smdtable_row_index(t.get()), 1);
    // The text fills all 20 bytes of its column, so the terminating zero cannot come from unused
    // space in the stored field. The length pointer may be null.
    EXPECT_STREQ(smdtable_cell_text(t.get(), 0, nullptr), std::string(20, 'x').c_str());
    EXPECT_EQ(smdtable_cell_type(t.get(), 1), SMDTABLE_CELL_NULL);
    // Indexes outside the columns read as null cells, not as errors.
    EXPECT_EQ(smdtable_cell_type(t.get(), -1), SMDTABLE_CELL_NULL);
    EXPECT_EQ(smdtable_cell_type(t.get(), 2), SMDTABLE_CELL_NULL);

    EXPECT_EQ(smdtable_next(t.get()), SMDTABLE_DONE);
    // After the end the index is back at -1, as it was before the first row.
    EXPECT_EQ(smdtable_row_index(t.get()), -1);
    EXPECT_EQ(smdtable_cell_text(t.get(), 0, nullptr), nullptr) << "no row after the end";
}

TEST(TableCells, AFileWithoutFieldsStillCountsItsRecords) {
    TempDir dir;
    SmdWriter w;
    w.record({}).record({});
    TablePtr t = openTable(dir.put("empty.smd", w));
    EXPECT_EQ(smdtable_column_count(t.get()), 0);
    // Two rows with no cells are not the same as no rows: each record still gives SMDTABLE_ROW.
    EXPECT_EQ(readRows(t.get()), (std::vector<Row>{{}, {}}));
    EXPECT_EQ(smdtable_info(t.get())->records_present, 2);
}

}  // namespace
