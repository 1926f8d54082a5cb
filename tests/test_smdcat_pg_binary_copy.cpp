// SPDX-License-Identifier: MIT
// Rows in PostgreSQL's binary COPY format: every kind of cell under every
// column type, as the bytes the server reads, and the cells a type cannot
// hold refused. That the server stores what the text path makes it store is
// the load tests' part (test_smdcat_pg_load, both COPY formats).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "smdcat/formats/pg_binary_copy.h"
#include "support/document.h"

namespace {

using smdcat::BinaryCopyRows;
using smdcat::BinaryType;
using smdcat::Cell;

constexpr uint32_t kOrigin = 2415020;  // day 0 is 1899-12-31

Cell raw(std::initializer_list<uint8_t> bytes) {
    Cell c;
    c.type = smdcat::CellType::Raw8;
    std::copy(bytes.begin(), bytes.end(), c.raw.begin());
    return c;
}

std::string hex(const std::string& s) {
    return smdtest::hex(std::vector<uint8_t>(s.begin(), s.end()));
}

// The fields of a one-cell row, after its field count, in hex.
std::string field(const Cell& c, BinaryType type) {
    const BinaryCopyRows rows({type}, kOrigin);
    std::string out;
    size_t column = 99;
    if (!rows.appendRow(out, {&c, 1}, &column)) return "refused " + std::to_string(column);
    EXPECT_EQ(out.substr(0, 2), std::string("\0\1", 2));
    return out.size() <= 6 ? hex(out.substr(2)) : hex(out.substr(2, 4)) + " " + hex(out.substr(6));
}

TEST(PgBinaryCopy, CellsAsTheirColumnTypeSays) {
    const double inf = std::numeric_limits<double>::infinity();
    const double otherNaN = -std::numeric_limits<double>::signaling_NaN();
    const struct {
        Cell cell;
        BinaryType type;
        std::string bytes;  // length, a space, the value
    } cases[] = {
        {Cell{}, BinaryType::Text, "ffffffff"},
        {Cell{}, BinaryType::Int8, "ffffffff"},
        {Cell::fromText(""), BinaryType::Text, "00000000"},
        {Cell::fromText("a\t\\N\n\xc3\xa9"), BinaryType::Text, "00000007 61095c4e0ac3a9"},
        {Cell::fromNumber(42), BinaryType::Int8, "00000008 000000000000002a"},
        {Cell::fromNumber(-1), BinaryType::Int8, "00000008 ffffffffffffffff"},
        {Cell::fromNumber(9007199254740992.0), BinaryType::Int8, "00000008 0020000000000000"},
        {Cell::fromNumber(1.5), BinaryType::Float8, "00000008 3ff8000000000000"},
        {Cell::fromNumber(-0.0), BinaryType::Float8, "00000008 8000000000000000"},
        {Cell::fromNumber(5e-324), BinaryType::Float8, "00000008 0000000000000001"},
        {Cell::fromNumber(-inf), BinaryType::Float8, "00000008 fff0000000000000"},
        // Every NaN as the one the server makes of the text "NaN".
        {Cell::fromNumber(otherNaN), BinaryType::Float8, "00000008 7ff8000000000000"},
        // Days since 2000-01-01; day 36525 of 1899-12-31 is that day.
        {Cell::fromNumber(36525), BinaryType::Date, "00000004 00000000"},
        {Cell::fromNumber(36524), BinaryType::Date, "00000004 ffffffff"},
        {Cell::fromNumber(1), BinaryType::Date, "00000004 ffff7154"},  // 1900-01-01
        // Microseconds of the whole seconds that HH:MM:SS gives, 24:00:00 too.
        {Cell::fromNumber(0.75), BinaryType::Time, "00000008 0000000f16618800"},
        {Cell::fromNumber(1.0 / 86400 + 1e-9), BinaryType::Time, "00000008 00000000000f4240"},
        {Cell::fromNumber(0.9999999), BinaryType::Time, "00000008 000000141dd76000"},
        {raw({0x00, 0x01, 0xab, 0xff, 0x10, 0x20, 0x30, 0x40}), BinaryType::Bytea,
         "00000008 0001abff10203040"},
        // A number in a text column as the text path spells it.
        {Cell::fromNumber(0.1), BinaryType::Text, "00000003 302e31"},
        {Cell::fromNumber(-inf), BinaryType::Text, "00000009 2d496e66696e697479"},
        // What the type cannot hold, which the server would refuse as text.
        {Cell::fromNumber(0.5), BinaryType::Int8, "refused 0"},
        {Cell::fromNumber(-0.0), BinaryType::Int8, "refused 0"},
        {Cell::fromNumber(-1e9), BinaryType::Date, "refused 0"},
        {Cell::fromNumber(1.5), BinaryType::Time, "refused 0"},
        {Cell::fromText("42"), BinaryType::Int8, "refused 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(field(c.cell, c.type), c.bytes) << c.bytes;
    }
}

TEST(PgBinaryCopy, RowsBetweenHeaderAndTrailerWithTheirConstantField) {
    BinaryCopyRows rows({BinaryType::Text, BinaryType::Float8}, kOrigin);
    rows.addConstantText("f.smd");
    std::string out;
    BinaryCopyRows::appendHeader(out);
    const Cell first[] = {Cell::fromText("x"), Cell{}};
    const Cell refused[] = {Cell::fromText("y"), Cell::fromText("z")};
    size_t column = 99;
    ASSERT_TRUE(rows.appendRow(out, first, &column));
    const std::string before = out;
    EXPECT_FALSE(rows.appendRow(out, refused, &column));
    EXPECT_EQ(column, 1u);
    EXPECT_EQ(out, before);  // nothing of the refused row
    EXPECT_EQ(rows.refusal(refused[1], column), "\"z\" is not a value of type double precision");
    BinaryCopyRows::appendTrailer(out);
    // PGCOPY\n\377\r\n\0, no flags, no header extension; three fields: "x",
    // null, "f.smd"; the end.
    std::string expected =
        "5047434f50590aff0d0a00 00000000 00000000 0003 00000001 78 ffffffff 00000005 662e736d64 "
        "ffff";
    std::erase(expected, ' ');
    EXPECT_EQ(hex(out), expected);
}

}  // namespace
