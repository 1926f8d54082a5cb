// SPDX-License-Identifier: MIT
// The buffered character stream: a 2048-byte window over the host's block
// file, read one byte at a time by the byte rule below.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "smdfilter.h"

struct CharStream {
    int16_t count;  // bytes of buf not yet taken; below 0 once a get found it used up
    uint32_t fill;  // valid bytes in buf
    uint32_t base;  // file position of buf[0]
    uint8_t buf[2048];
    uint8_t *ptr;        // the next byte to take
    BlockFile *block;    // the host file under the stream
    uint8_t readFailed;  // the last refill's Read reported an error (not the end of the file)
};

namespace smd::io {

inline constexpr uint32_t kBufferSize = sizeof(CharStream::buf);
inline constexpr int kEndOfData = -1;

// Lowers count (never past its smallest value, so it cannot wrap into a
// count of buffered bytes) and refills.
int takeByteSlow(CharStream *s) noexcept;

// The byte rule: the next byte as 0 to 255, or -1 when no data is left.
inline int getByte(CharStream *s) noexcept {
    if (s->count > 0) {
        --s->count;
        return *s->ptr++;
    }
    return takeByteSlow(s);
}

// Takes n bytes at once when all of them lie in the buffer, exactly as n
// applications of the byte rule would; returns null (taking nothing)
// otherwise.
inline const uint8_t *takeRun(CharStream *s, uint32_t n) noexcept {
    if (s->count < 0 || static_cast<uint32_t>(s->count) < n) return nullptr;
    const uint8_t *run = s->ptr;
    s->ptr += n;
    s->count = static_cast<int16_t>(s->count - static_cast<int16_t>(n));
    return run;
}

// Lowers count as n gets at the end of the data would, without asking the
// host again for each of them.
inline void passEndOfData(CharStream *s, uint32_t n) noexcept {
    uint32_t gets = n > 0x8000u ? 0x8000u : n;
    int32_t lowered = static_cast<int32_t>(s->count) - static_cast<int32_t>(gets);
    s->count = static_cast<int16_t>(lowered < INT16_MIN ? INT16_MIN : lowered);
}

// True when the last get found no byte because the file has ended: the
// host's Read succeeded and gave nothing. After a failed Read the next get
// tries the same place again, so the data has not ended.
inline bool atEndOfFile(const CharStream *s) noexcept { return s->readFailed == 0; }

// Passes over n bytes by the byte rule. Once the file has ended the rest of
// the skip costs no host call: an empty value of a wide field past the end
// of a damaged file would otherwise ask the host once per byte.
inline void skipBytes(CharStream *s, uint32_t n) noexcept {
    if (takeRun(s, n) != nullptr) return;
    while (n-- > 0) {
        if (getByte(s) == kEndOfData && atEndOfFile(s)) return passEndOfData(s, n);
    }
}

inline uint32_t tell(const CharStream *s) noexcept {
    return s->base + (s->fill - static_cast<uint32_t>(static_cast<int32_t>(s->count)));
}

// Moves inside the buffered window without a host call; false when the
// position lies outside it.
inline bool seekInBuffer(CharStream *s, uint32_t pos) noexcept {
    uint32_t offset = pos - s->base;
    if (offset >= s->fill) return false;
    s->count = static_cast<int16_t>(s->fill - offset);
    s->ptr = s->buf + offset;
    return true;
}

// An absolute seek whose result the reader does not need.
inline void seekTo(CharStream *s, uint32_t pos) noexcept {
    if (!seekInBuffer(s, pos)) VwCharSeek(s, static_cast<int32_t>(pos), 0);
}

}  // namespace smd::io
