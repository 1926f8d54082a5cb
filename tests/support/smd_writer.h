// SPDX-License-Identifier: MIT
// Our own writer of Smart DataBase table files, for test fixtures, benchmarks,
// the fuzzer's seed corpus and example files. It lays out the header, the
// descriptor table and the block chain as the reader reads them
// (reader/smd_format.h); header and descriptor bytes that the reader does not
// read are 0. It also writes damaged files: override the header's counts, add
// raw blocks, or resize / patch the vector that build() returns.
//
// How record() lays out cell i by column i:
//   status byte: 0 for a value, 9 for Cell::null(), or the cell's override.
//   variable width (flag 0):
//     text columns (1, 2): the bytes, then a NUL when shorter than the width,
//       or kSkippedByte when exactly the width (longer: the bytes as given);
//       an empty text is one kSkippedByte.
//     number, date, time (3 to 6): the 8 bytes; empty: width kSkippedBytes
//       (none for a width of 0 or less).
//     other types: nothing.
//   fixed width (any nonzero flag): every field exactly its width (none when
//     0 or less): the bytes cut or NUL-padded to the width; empty: width
//     kSkippedBytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace smdtest {

// Bytes that the reader must pass over without taking them as a value: the
// byte after a text of exactly its width, an empty value's bytes, the bodies
// of filler blocks. Visible, so that a reader that takes one shows it.
inline constexpr uint8_t kSkippedByte = 0x21;  // '!'

// One field's value in a record.
struct Cell {
    enum class Kind { Null, Bytes };

    static Cell null();                   // status byte 9; writes the bytes an empty value takes
    static Cell text(std::string bytes);  // exactly these bytes (tildes and high bytes as given)
    static Cell number(double v);         // the 8 bytes of a little-endian IEEE double
    static Cell date(double daysFromOrigin);  // stored as a double like a number
    static Cell time(double fractionOfDay);
    static Cell raw8(std::array<uint8_t, 8> b);
    Cell& status(uint8_t s);  // override the status byte (e.g. 3, or 9 on a value)

    Kind kind = Kind::Null;
    std::vector<uint8_t> bytes;  // a present value's bytes (text or 8 bytes)
    bool isText = false;         // a text value (gets a NUL or the skipped byte after it)
    uint8_t statusByte = 9;
};

// The 8 bytes of a double in little-endian order, as the file stores it.
std::array<uint8_t, 8> doubleBytes(double v);

// Little-endian stores into an existing image, for damaging a built file.
void putLE16(std::vector<uint8_t>& file, uint32_t offset, uint16_t value);
void putLE32(std::vector<uint8_t>& file, uint32_t offset, uint32_t value);

class SmdWriter {
  public:
    SmdWriter& column(std::string name, uint8_t type, int16_t width);
    SmdWriter& fixedWidth(uint8_t flag = 1);
    // A record block, type 0x00, laid out as above; a record may hold fewer
    // cells than there are columns (a damaged record).
    SmdWriter& record(std::vector<Cell> cells);
    SmdWriter& filler(uint8_t type = 0x80, uint16_t bodyLength = 0);  // a block with no record
    // Any raw block; its body length is the body's size. A type other than
    // 0x80 and 0x40 is a record block to the reader and counts as a record.
    SmdWriter& block(uint8_t type, std::vector<uint8_t> body, uint8_t leading = 0);
    SmdWriter& recordCount(uint32_t n);     // header value; default: the number of record blocks
    SmdWriter& dataStart(uint32_t offset);  // default: first offset after the descriptor table
    SmdWriter& fieldCount(uint16_t n);      // header value; default: number of columns

    // The record body that record(cells) writes, for building raw blocks.
    std::vector<uint8_t> recordBody(const std::vector<Cell>& cells) const;

    std::vector<uint8_t> build() const;
    std::vector<uint32_t> recordPositions() const;  // body offsets of the record blocks in build()
    std::vector<uint32_t> blockOffsets() const;     // offsets of every block's header in build()
    uint32_t dataStartOffset() const;               // where build() puts the first block

  private:
    struct Column {
        std::string name;
        uint8_t type;
        int16_t width;
    };
    struct Block {
        uint8_t leading;
        uint8_t type;
        std::vector<uint8_t> body;
    };

    std::vector<Column> columns_;
    std::vector<Block> blocks_;
    uint8_t fixedWidth_ = 0;
    std::optional<uint32_t> recordCount_;
    std::optional<uint32_t> dataStart_;
    std::optional<uint16_t> fieldCount_;
};

}  // namespace smdtest
