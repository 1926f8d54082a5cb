// SPDX-License-Identifier: MIT
// Rows of a table in PostgreSQL's binary COPY format: a header, then per row
// the number of fields and each field as its length (-1 for null) and its
// bytes, all integers most significant byte first, and a trailer.
//
// Every value is the one that the text COPY of pg_copy.h makes the server
// store: BIGINT as int8, DOUBLE PRECISION as the double's own 8 bytes (every
// NaN as the server's one NaN), DATE as days since 2000-01-01 of the
// calendar date the text gives (four bytes), TIME as the microseconds of the whole
// seconds the text gives (24:00:00 included), TEXT as its UTF-8 bytes (an
// 8-byte cell in a text column as the text path spells its number), BYTEA
// as the 8 bytes in file order. Where the text path would send a number
// that its column's type cannot hold (which the server refuses), the row is
// refused here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "column_types.h"
#include "formats/sink.h"

namespace smdcat {

// The server's type of a column, as the binary format spells its values.
enum class BinaryType : uint8_t { Text, Int8, Float8, Date, Time, Bytea };

// The binary type of a column of that SQL type (None: text, it holds only
// nulls).
BinaryType binaryTypeOf(smdquery::SqlType type);

// The server's name of the type, as format_type() gives it.
std::string_view binaryTypeName(BinaryType type);

class BinaryCopyRows {
  public:
    // One type per cell of a row; origin is the day number of day 0 of
    // date columns.
    BinaryCopyRows(std::vector<BinaryType> columns, uint32_t origin);

    // Cells of that column go as another type from now on (a whole-number
    // column appended to a DOUBLE PRECISION one).
    void setType(size_t column, BinaryType type) { columns_[column] = type; }

    // Every row ends with one more field: this text.
    void addConstantText(std::string_view text);

    // The 19 bytes that begin the data, and the 2 that end it.
    static void appendHeader(std::string& out);
    static void appendTrailer(std::string& out);

    // Appends one row of cells, one per column. False when a cell cannot be
    // a value of its column's type: out is then as it was, and *column says
    // which cell (its index).
    bool appendRow(std::string& out, std::span<const Cell> cells, size_t* column) const;

    // The sentence for a refused cell: its value and the column's type.
    std::string refusal(const Cell& cell, size_t column) const;

    // The first count cells of a row that appendRow wrote, as cells that
    // the text path would send as the same values (texts are views of
    // row). False when the bytes are not such a row.
    bool cellsOf(std::string_view row, size_t count, std::vector<Cell>* cells) const;

  private:
    std::vector<BinaryType> columns_;
    uint32_t origin_;
    uint16_t fields_;     // per row, the constant fields included
    std::string suffix_;  // the constant fields, encoded
};

}  // namespace smdcat
