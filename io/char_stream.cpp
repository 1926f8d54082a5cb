// SPDX-License-Identifier: MIT
#include "io/char_stream.h"

#include <climits>
#include <cstdlib>

namespace smd::io {

int takeByteSlow(CharStream *s) noexcept {
    if (s->count > INT16_MIN) --s->count;
    return vxfilbuf(s);
}

}  // namespace smd::io

using smd::io::kBufferSize;

extern "C" {

SMD_API CharStream *VwBlockToChar(BlockFile *file) {
    auto *s = static_cast<CharStream *>(std::malloc(sizeof(CharStream)));
    if (s == nullptr) return nullptr;
    s->count = 0;
    s->fill = 0;
    s->base = 0;
    s->ptr = s->buf;
    s->block = file;
    s->readFailed = 0;
    return s;
}

SMD_API BlockFile *VwCharToBlock(CharStream *stream) {
    BlockFile *file = stream->block;
    std::free(stream);
    return file;
}

SMD_API CharStream *VwCharBlockOpen(CharStream *stream, const char *name, uint32_t value) {
    BlockFile *file = VwBlockOpen(stream->block, name, value);
    if (file == VW_BLOCK_OPEN_FAILED) return VW_CHAR_OPEN_FAILED;
    CharStream *related = VwBlockToChar(file);
    if (related == nullptr) {
        VwBlockClose(file);  // the caller never sees this handle
        return VW_CHAR_OPEN_FAILED;
    }
    return related;
}

SMD_API int32_t VwCharBlockClose(CharStream *stream) {
    VwBlockClose(VwCharToBlock(stream));
    return 0;
}

SMD_API uint32_t VwCharTell(CharStream *stream) { return smd::io::tell(stream); }

SMD_API int32_t VwCharSeek(CharStream *stream, int32_t offset, int32_t whence) {
    BlockFile *file = stream->block;
    uint32_t pos;
    switch (static_cast<int16_t>(whence)) {
        case 1:
            pos = static_cast<uint32_t>(offset) + smd::io::tell(stream);
            break;
        case 2:
            if (file->seek(file, 2, offset) != 0) return -1;
            if (file->tell(file, &pos) != 0) return -1;
            break;
        default:
            pos = static_cast<uint32_t>(offset);
            break;
    }
    if (smd::io::seekInBuffer(stream, pos)) return 0;
    stream->fill = 0;
    stream->count = 0;
    int32_t result = file->seek(file, 0, static_cast<int32_t>(pos));
    stream->base = pos;
    return result != 0 ? -1 : 0;
}

SMD_API int32_t vxfilbuf(CharStream *stream) {
    BlockFile *file = stream->block;
    // Positions have 32 bits: when the window reaches 4 GiB nothing lies
    // beyond it. The window stays as it is, so that seeks back into it work.
    if (stream->fill > UINT32_MAX - stream->base) {
        stream->readFailed = 0;
        return smd::io::kEndOfData;
    }
    stream->base += stream->fill;
    uint32_t hostPos = 0;
    // A failed Tell leaves the host position unknown: seeking is always right.
    if (file->tell(file, &hostPos) != 0 || hostPos != stream->base) {
        file->seek(file, 0, static_cast<int32_t>(stream->base));
    }
    uint32_t got = 0;
    stream->readFailed = file->read(file, stream->buf, kBufferSize, &got) != 0 ? 1 : 0;
    if (stream->readFailed != 0) got = 0;
    if (got > kBufferSize) got = kBufferSize;
    // A host whose file goes on past 4 GiB: only what lies below it counts.
    if (got > UINT32_MAX - stream->base) got = UINT32_MAX - stream->base + 1;
    stream->fill = got;
    if (got == 0) return smd::io::kEndOfData;
    stream->count = static_cast<int16_t>(got - 1);
    stream->ptr = stream->buf + 1;
    return stream->buf[0];
}

}  // extern "C"
