// SPDX-License-Identifier: MIT
// The layout of a fuzz input, shared by both targets: kControlBytes control
// bytes (the host's behaviour, see filter_driver.h), then the file from
// offset 0x810 on. The 0x810 bytes before the header are never read by the
// reader, so the file is those bytes as zeros followed by the rest of the
// input; every mutation then lands on a byte that matters.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace smdfuzz {

inline constexpr size_t kControlBytes = 5;
inline constexpr uint32_t kFileOffset = 0x810;

// A fuzz input: control bytes and a file.
struct FuzzCase {
    std::array<uint8_t, kControlBytes> control{};
    std::vector<uint8_t> file;
};

inline FuzzCase decode(const uint8_t* data, size_t size) {
    FuzzCase c;
    size_t n = std::min(size, kControlBytes);
    if (n != 0) std::memcpy(c.control.data(), data, n);
    c.file.assign(kFileOffset, 0);
    if (size > kControlBytes) c.file.insert(c.file.end(), data + kControlBytes, data + size);
    return c;
}

// The fuzz input that decodes to this file (whose first 0x810 bytes are
// dropped) and these control bytes.
inline std::vector<uint8_t> encode(const std::array<uint8_t, kControlBytes>& control,
                                   const std::vector<uint8_t>& file) {
    std::vector<uint8_t> out(control.begin(), control.end());
    if (file.size() > kFileOffset) out.insert(out.end(), file.begin() + kFileOffset, file.end());
    return out;
}

}  // namespace smdfuzz
