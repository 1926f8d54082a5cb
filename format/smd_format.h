// SPDX-License-Identifier: MIT
// The byte layout of a Smart DataBase table file, declared once for the
// filter (reader/, filter/) and the table library's own look at the header
// (table/header_probe). Constants only. All multi-byte integers in the file
// are little-endian; offsets count from the start of the file.
#pragma once

#include <cstdint>

namespace smd::format {

// File header. Bytes not listed here are never read.
inline constexpr uint32_t kRecordCountOffset = 0x810;  // 4 bytes; low 16 bits used, unsigned
inline constexpr uint32_t kDataStartOffset = 0x814;    // 4 bytes; low 16 bits used, signed
inline constexpr uint32_t kFieldCountOffset = 0x820;   // 2 bytes, signed
inline constexpr uint32_t kFixedWidthOffset = 0x822;   // 1 byte; nonzero: fixed-width records
inline constexpr uint32_t kHeaderEnd = 0x823;          // one past the last header byte read
// The filter takes the data start as signed 16 bits: none lies beyond this.
inline constexpr uint32_t kMaxDataStart = 0x7FFF;

// Column descriptor table: one descriptor per field.
inline constexpr uint32_t kDescriptorTableOffset = 0x838;
inline constexpr uint32_t kDescriptorSize = 28;
inline constexpr uint32_t kDescWidthOffset = 0;  // 2 bytes, signed
inline constexpr uint32_t kDescTypeOffset = 4;   // 1 byte, unsigned
inline constexpr uint32_t kDescNameOffset = 6;   // up to 22 characters, NUL-terminated if shorter
inline constexpr uint32_t kNameMaxChars = 22;

// The instance record keeps room for this many fields.
inline constexpr int kMaxFields = 50;

// Block chain: each block is a 4-byte header and a body.
inline constexpr uint32_t kBlockHeaderSize = 4;  // leading byte, type, body length (2 bytes)
inline constexpr uint32_t kBlockTypeOffset = 1;
inline constexpr uint32_t kBlockLengthOffset = 2;
inline constexpr uint8_t kBlockFillerA = 0x80;  // holds no record
inline constexpr uint8_t kBlockFillerB = 0x40;  // holds no record

// Field types.
inline constexpr uint8_t kTypeText = 1;
inline constexpr uint8_t kTypeTextCapped = 2;  // display width capped at kTextDisplayCap
inline constexpr uint8_t kTypeNumber = 3;
inline constexpr uint8_t kTypeNumberAlt = 4;
inline constexpr uint8_t kTypeDate = 5;
inline constexpr uint8_t kTypeTime = 6;

// Status bytes at the start of a record body, one per field.
inline constexpr uint8_t kStatusEmptyA = 9;
inline constexpr uint8_t kStatusEmptyB = 3;

// Values.
inline constexpr int kTextMaxChars = 1024;
inline constexpr uint8_t kTildeByte = 0x7E;   // stands for a space in text values
inline constexpr uint32_t kRawValueSize = 8;  // numbers, dates and times

// Display widths.
inline constexpr int kTextDisplayCap = 73;
inline constexpr int kDateDisplayMin = 10;
inline constexpr int kTimeDisplayMin = 8;

constexpr bool isFillerBlock(unsigned type) {
    return type == kBlockFillerA || type == kBlockFillerB;
}
constexpr bool isEmptyStatus(unsigned status) {
    return status == kStatusEmptyA || status == kStatusEmptyB;
}

}  // namespace smd::format
