// SPDX-License-Identifier: MIT
#include "support/sparse_table.h"

#include <cassert>

namespace smdtest {

namespace {
constexpr uint64_t kHeader = 4;
// The length field of a header has 16 bits, so one filler covers at most 4 + 65535 bytes and a
// wider hole takes several.
constexpr uint64_t kMaxBody = 0xFFFF;
}  // namespace

// The length goes in low byte first: type 0x80 with length 0x1234 gives the bytes 00 80 34 12.
std::vector<uint8_t> blockHeader(uint8_t type, uint16_t bodyLength) {
    return {0, type, static_cast<uint8_t>(bodyLength & 0xFF),
            static_cast<uint8_t>(bodyLength >> 8)};
}

SparseBytes sparseHeader(const SmdWriter& w) {
    std::vector<uint8_t> image = w.build();
    image.resize(w.dataStartOffset());
    SparseBytes file;
    file.put(0, std::move(image));
    return file;
}

void fillerChain(SparseBytes& file, uint64_t from, uint64_t to) {
    // A gap under 4 bytes cannot hold even an empty filler, and the unsigned subtraction below
    // would wrap.
    assert(to >= from + kHeader);
    uint64_t pos = from;
    while (pos < to) {
        uint64_t body = to - pos - kHeader;
        // With 65541 bytes left, a full body would leave 2, too few for a header. The body is cut
        // to 65527 instead, which leaves 10: a header and 6 bytes.
        if (body > kMaxBody) {
            // Leave at least a header's room for the next filler.
            body = to - pos - kHeader - kMaxBody < kHeader + kHeader ? kMaxBody - 2 * kHeader
                                                                     : kMaxBody;
        }
        file.put(pos, blockHeader(0x80, static_cast<uint16_t>(body)));
        pos += kHeader + body;
    }
}

// The body must be at most 65535 bytes, since the header keeps 16 bits of its size while the
// returned offset counts all of it.
uint64_t putRecord(SparseBytes& file, uint64_t at, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> block = blockHeader(0x00, static_cast<uint16_t>(body.size()));
    block.insert(block.end(), body.begin(), body.end());
    file.put(at, std::move(block));
    return at + kHeader + body.size();
}

}  // namespace smdtest
