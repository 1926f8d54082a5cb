// SPDX-License-Identifier: MIT
#include "support/smd_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "reader/smd_format.h"

namespace smdtest {

namespace fmt = smd::format;

namespace {

bool isTextType(uint8_t type) { return type == fmt::kTypeText || type == fmt::kTypeTextCapped; }
// The test is one range, so it holds only while the type codes from kTypeNumber to kTypeTime stay
// consecutive.
bool isRawType(uint8_t type) { return type >= fmt::kTypeNumber && type <= fmt::kTypeTime; }

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

// Shifting the bit pattern out from the low end gives the same order on any host: 1.0 is
// 0x3FF0000000000000 and becomes six 00 bytes, then F0 3F.
std::array<uint8_t, 8> doubleBytes(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    std::array<uint8_t, 8> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
    return out;
}

// A store past the end first grows the image, and the gap is filled with zeros.
void putLE16(std::vector<uint8_t>& file, uint32_t offset, uint16_t value) {
    if (file.size() < offset + 2u) file.resize(offset + 2u);
    file[offset] = static_cast<uint8_t>(value);
    file[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// The low half goes first, so 0x12345678 is stored as 78 56 34 12.
void putLE32(std::vector<uint8_t>& file, uint32_t offset, uint32_t value) {
    putLE16(file, offset, static_cast<uint16_t>(value));
    putLE16(file, offset + 2, static_cast<uint16_t>(value >> 16));
}

Cell Cell::null() { return Cell{}; }

Cell Cell::text(std::string bytes) {
    Cell c;
    c.kind = Kind::Bytes;
    c.bytes.assign(bytes.begin(), bytes.end());
    c.isText = true;
    c.statusByte = 0;
    return c;
}

Cell Cell::raw8(std::array<uint8_t, 8> b) {
    Cell c;
    c.kind = Kind::Bytes;
    c.bytes.assign(b.begin(), b.end());
    c.statusByte = 0;
    return c;
}

Cell Cell::number(double v) { return raw8(doubleBytes(v)); }
Cell Cell::date(double daysFromOrigin) { return raw8(doubleBytes(daysFromOrigin)); }
Cell Cell::time(double fractionOfDay) { return raw8(doubleBytes(fractionOfDay)); }

// Changes only the status byte, so number(1).status(9) still writes its 8 bytes.
Cell& Cell::status(uint8_t s) {
    statusByte = s;
    return *this;
}

SmdWriter& SmdWriter::column(std::string name, uint8_t type, int16_t width) {
    columns_.push_back({std::move(name), type, width});
    return *this;
}

SmdWriter& SmdWriter::fixedWidth(uint8_t flag) {
    fixedWidth_ = flag;
    return *this;
}

// The body is laid out at once from the current columns and width flag. Set both before adding
// records, since later changes do not reach bodies already built.
SmdWriter& SmdWriter::record(std::vector<Cell> cells) { return block(0x00, recordBody(cells)); }

SmdWriter& SmdWriter::filler(uint8_t type, uint16_t bodyLength) {
    return block(type, std::vector<uint8_t>(bodyLength, kSkippedByte));
}

SmdWriter& SmdWriter::block(uint8_t type, std::vector<uint8_t> body, uint8_t leading) {
    // The block header stores the body length in 16 bits, so a longer body could not be described.
    if (body.size() > 0xFFFF) throw std::length_error("block body longer than 65535 bytes");
    blocks_.push_back({leading, type, std::move(body)});
    return *this;
}

SmdWriter& SmdWriter::recordCount(uint32_t n) {
    recordCount_ = n;
    return *this;
}

// Moves the block chain as well as setting the header value, because build() and blockOffsets()
// both start from dataStartOffset().
SmdWriter& SmdWriter::dataStart(uint32_t offset) {
    dataStart_ = offset;
    return *this;
}

SmdWriter& SmdWriter::fieldCount(uint16_t n) {
    fieldCount_ = n;
    return *this;
}

// All status bytes come first, one per cell rather than per column, then the values. With a text
// column of width 5 and a number column of width 8, the cells text("ab") and null() give 00 09,
// 'a' 'b' 00, then eight kSkippedBytes: 13 bytes.
std::vector<uint8_t> SmdWriter::recordBody(const std::vector<Cell>& cells) const {
    if (cells.size() > columns_.size()) throw std::invalid_argument("more cells than columns");
    std::vector<uint8_t> body;
    for (const Cell& c : cells) body.push_back(c.statusByte);

    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        const Column& col = columns_[i];
        // A negative width is taken as 0 here, as the cast to size_t would turn it into a huge
        // length.
        const size_t width = col.width > 0 ? static_cast<size_t>(col.width) : 0;
        const bool present = c.kind == Cell::Kind::Bytes;

        if (fixedWidth_ != 0) {
            // Every field takes exactly its width: values cut or NUL-padded.
            std::vector<uint8_t> field =
                present ? c.bytes : std::vector<uint8_t>(width, kSkippedByte);
            // resize both cuts and pads: at width 4, "abcdef" becomes "abcd" and "ab" gets two
            // NULs. An absent value already has the right length.
            field.resize(width, 0);
            append(body, field);
        } else if (isTextType(col.type)) {
            // Only a null cell ends here. Cell::text("") is a present value and goes on to get a
            // lone NUL when the width is above 0.
            if (!present) {
                body.push_back(kSkippedByte);
                continue;
            }
            append(body, c.bytes);
            // Signed, so that the comparison with a negative width works. At width 5, 4 bytes get
            // a NUL, 5 get the skipped byte and 6 get nothing after them.
            const auto len = static_cast<int64_t>(c.bytes.size());
            if (len < col.width) {
                body.push_back(0);
            } else if (len == col.width) {
                body.push_back(kSkippedByte);  // the reader skips it whatever it holds
            }
        } else if (isRawType(col.type)) {
            // A present value is written whole whatever the column's width, while an empty one
            // takes the width, so the two match in size only at width 8.
            if (present) {
                append(body, c.bytes);
            } else {
                body.insert(body.end(), width, kSkippedByte);
            }
        }
        // Other types take no bytes in a variable-width record.
    }
    return body;
}

uint32_t SmdWriter::dataStartOffset() const {
    if (dataStart_) return *dataStart_;
    return fmt::kDescriptorTableOffset +
           fmt::kDescriptorSize * static_cast<uint32_t>(columns_.size());
}

std::vector<uint8_t> SmdWriter::build() const {
    const uint32_t descEnd =
        fmt::kDescriptorTableOffset + fmt::kDescriptorSize * static_cast<uint32_t>(columns_.size());
    // Even with no columns the image must hold the whole header, as the stores below index into it
    // directly.
    std::vector<uint8_t> file(std::max(descEnd, fmt::kHeaderEnd), 0);

    size_t records = 0;
    for (const Block& b : blocks_) records += fmt::isFillerBlock(b.type) ? 0 : 1;
    putLE32(file, fmt::kRecordCountOffset, recordCount_.value_or(static_cast<uint32_t>(records)));
    putLE32(file, fmt::kDataStartOffset, dataStartOffset());
    putLE16(file, fmt::kFieldCountOffset,
            fieldCount_.value_or(static_cast<uint16_t>(columns_.size())));
    file[fmt::kFixedWidthOffset] = fixedWidth_;

    for (size_t i = 0; i < columns_.size(); ++i) {
        const Column& col = columns_[i];
        const uint32_t at =
            fmt::kDescriptorTableOffset + fmt::kDescriptorSize * static_cast<uint32_t>(i);
        // A negative width keeps its two's complement bits: -1 is stored as FF FF.
        putLE16(file, at + fmt::kDescWidthOffset, static_cast<uint16_t>(col.width));
        file[at + fmt::kDescTypeOffset] = col.type;
        // Longer names are cut, and what a shorter name leaves over stays 0 from the fresh image.
        const size_t n = std::min<size_t>(col.name.size(), fmt::kNameMaxChars);
        std::memcpy(&file[at + fmt::kDescNameOffset], col.name.data(), n);
    }

    // The chain overwrites whatever lies at and after the data start.
    uint32_t at = dataStartOffset();
    for (const Block& b : blocks_) {
        const uint32_t end = at + fmt::kBlockHeaderSize + static_cast<uint32_t>(b.body.size());
        // Only ever grows the image: a data start beyond its end leaves a gap of zeros, and one
        // inside it keeps the bytes after the chain. This must come before the direct stores
        // below.
        if (file.size() < end) file.resize(end, 0);
        file[at] = b.leading;
        file[at + 1] = b.type;
        // The stored length covers the body only, while the step to the next block also adds the
        // header size.
        putLE16(file, at + 2, static_cast<uint16_t>(b.body.size()));
        std::copy(b.body.begin(), b.body.end(), file.begin() + at + fmt::kBlockHeaderSize);
        at = end;
    }
    return file;
}

// Repeats the walk of build() without writing, so a change to how blocks are spaced must be made
// in both.
std::vector<uint32_t> SmdWriter::blockOffsets() const {
    std::vector<uint32_t> out;
    uint32_t at = dataStartOffset();
    for (const Block& b : blocks_) {
        out.push_back(at);
        at += fmt::kBlockHeaderSize + static_cast<uint32_t>(b.body.size());
    }
    return out;
}

std::vector<uint32_t> SmdWriter::recordPositions() const {
    std::vector<uint32_t> out;
    const std::vector<uint32_t> offsets = blockOffsets();
    for (size_t i = 0; i < blocks_.size(); ++i) {
        // Fillers are left out, so entry k belongs to the k-th record block, not to the k-th block
        // of the chain.
        if (!fmt::isFillerBlock(blocks_[i].type)) out.push_back(offsets[i] + fmt::kBlockHeaderSize);
    }
    return out;
}

}  // namespace smdtest
