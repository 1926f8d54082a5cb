// SPDX-License-Identifier: MIT
// Plain-result wrappers over the operations of a host block file.
#include <cstring>

#include "smdfilter.h"

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// Scans back from the end and returns a pointer into name, so "C:\data\a.smd" gives "a.smd"; a
// name that ends in a separator gives "".
const char *baseNameOf(const char *name) {
    const char *end = name + std::strlen(name);
    for (const char *p = end; p != name; --p) {
        if (isSeparator(p[-1])) return p;
    }
    return name;
}

}  // namespace

extern "C" {

// Tries name as a path first, then its last component as a sibling of parent; failure is
// VW_BLOCK_OPEN_FAILED, which callers must compare against.
SMD_API BlockFile *VwBlockOpen(BlockFile *parent, const char *name, uint32_t /*ignored*/) {
    if (name[0] == '\0') return VW_BLOCK_OPEN_FAILED;
    BlockFile *opened = nullptr;
    if (parent->open(&opened, OPEN_PATH, name, 1) == 0) return opened;

    const char *base = baseNameOf(name);
    size_t length = std::strlen(base);
    // Must stay ahead of the copy, which takes length + 1 bytes to include the terminating NUL.
    if (length >= SIBLING_NAME_SIZE) return VW_BLOCK_OPEN_FAILED;
    SiblingSpec spec;
    spec.parent = parent;
    std::memcpy(spec.name, base, length + 1);
    if (parent->open(&opened, OPEN_SIBLING, &spec, 1) == 0) return opened;
    return VW_BLOCK_OPEN_FAILED;
}

SMD_API int32_t VwBlockClose(BlockFile *file) {
    file->close(file);
    return 0;
}

SMD_API int32_t VwBlockRead(BlockFile *file, void *dest, uint32_t size, uint16_t *count) {
    uint32_t got = 0;  // stays 0 when a failing Read does not set it
    // Only the low 16 bits of size count, so 0x10000 asks for 0 bytes; this keeps the request
    // within what *count can hold.
    int32_t result = file->read(file, dest, size & 0xFFFFu, &got);
    *count = static_cast<uint16_t>(got);
    return result == 0 ? 0 : -1;
}

SMD_API int32_t VwBlockSeek(BlockFile *file, int32_t offset, uint32_t whence) {
    return file->seek(file, whence & 0xFFFFu, offset) == 0 ? 0 : -1;
}

SMD_API uint32_t VwBlockTell(BlockFile *file) {
    uint32_t pos = 0;
    // Failure shares the return value with positions, so callers must test for VW_TELL_FAILED
    // before using it.
    if (file->tell(file, &pos) != 0) return VW_TELL_FAILED;
    return pos;
}

}  // extern "C"
