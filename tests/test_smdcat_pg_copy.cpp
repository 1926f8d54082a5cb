// SPDX-License-Identifier: MIT
// One row in PostgreSQL's text COPY format: every kind of cell under every
// column type, and the bytes that the format gives a meaning.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pg_copy.h"

namespace {

using smdquery::Cell;
using smdquery::SqlType;

// Added to a cell's day count it gives a Julian day number: 36525 + 2415020 = 2451545, which is
// 2000-01-01, the date expected below.
constexpr uint32_t kOrigin = 2415020;  // day 0 is 1899-12-31

// The copy is not checked against the size of c.raw, so a caller must not pass more bytes than it
// holds.
Cell raw(std::initializer_list<uint8_t> bytes) {
    Cell c;
    c.type = smdquery::CellType::Raw8;
    std::copy(bytes.begin(), bytes.end(), c.raw.begin());
    return c;
}

// The string starts empty, so the result is exactly what appendCopyCell adds for one cell, with no
// tab or newline from the row.
std::string cell(const Cell& c, SqlType type) {
    std::string out;
    smdquery::appendCopyCell(out, c, type, kOrigin);
    return out;
}

TEST(PgCopy, CellsAsTheirColumnTypeSays) {
    const double inf = std::numeric_limits<double>::infinity();
    // In copy, C++ escaping comes on top of COPY's own: "\\N" is the two characters that mean
    // null, while the text \N must come out with its backslash doubled to stay text. The blob
    // likewise starts with two backslashes, of which COPY takes one away, leaving bytea's \x hex
    // form.
    const struct {
        Cell cell;
        SqlType type;
        std::string copy;
    } cases[] = {
        {Cell{}, SqlType::Text, "\\N"},
        {Cell{}, SqlType::Integer, "\\N"},
        {Cell::fromText(""), SqlType::Text, ""},
        {Cell::fromText("\\N"), SqlType::Text, "\\\\N"},
        {Cell::fromText("NULL"), SqlType::Text, "NULL"},
        {Cell::fromText("\"\""), SqlType::Text, "\"\""},
        {Cell::fromText("a\tb\nc\r\nd\\"), SqlType::Text, "a\\tb\\nc\\r\\nd\\\\"},
        {Cell::fromText("\x01\x1f\x7f\xc3\xa9'\v\f\b"), SqlType::Text,
         "\x01\x1f\x7f\xc3\xa9'\v\f\b"},
        {Cell::fromNumber(42), SqlType::Integer, "42"},
        {Cell::fromNumber(-9007199254740992.0), SqlType::Integer, "-9007199254740992"},
        {Cell::fromNumber(42), SqlType::Real, "42"},
        {Cell::fromNumber(0.1), SqlType::Real, "0.1"},
        {Cell::fromNumber(1e21), SqlType::Real, "1e+21"},
        {Cell::fromNumber(5e-324), SqlType::Real, "5e-324"},
        {Cell::fromNumber(-0.0), SqlType::Real, "-0"},
        {Cell::fromNumber(std::numeric_limits<double>::quiet_NaN()), SqlType::Real, "NaN"},
        {Cell::fromNumber(inf), SqlType::Real, "Infinity"},
        {Cell::fromNumber(-inf), SqlType::Real, "-Infinity"},
        {Cell::fromNumber(36525), SqlType::Date, "2000-01-01"},
        {Cell::fromNumber(0.75), SqlType::Time, "18:00:00"},
        // A value its type cannot hold keeps its number; the server refuses it.
        {Cell::fromNumber(0.5), SqlType::Integer, "0.5"},
        {Cell::fromNumber(-1e9), SqlType::Date, "-1000000000"},
        {raw({0x00, 0x01, 0xab, 0xff, 0x10, 0x20, 0x30, 0x40}), SqlType::Blob,
         "\\\\x0001abff10203040"},
    };
    // The expected text is printed on failure to tell which case it was, as the loop goes on after
    // a mismatch.
    for (const auto& c : cases) EXPECT_EQ(cell(c.cell, c.type), c.copy) << c.copy;
}

TEST(PgCopy, RowsAreTabSeparatedAndEndWithANewline) {
    const Cell cells[] = {Cell::fromText("x"), Cell{}, Cell::fromNumber(1.5), Cell::fromText("")};
    const SqlType types[] = {SqlType::Text, SqlType::Real, SqlType::Real, SqlType::Text};
    // Text already there shows that rows are appended and do not replace it.
    std::string out = "before\n";
    smdquery::appendCopyRow(out, cells, types, kOrigin);
    // A row of no cells is still a row: just its newline.
    smdquery::appendCopyRow(out, {}, {}, kOrigin);
    // The tab after 1.5 is followed by nothing, the empty text, unlike the null's \N.
    EXPECT_EQ(out, "before\nx\t\\N\t1.5\t\n\n");
}

}  // namespace
