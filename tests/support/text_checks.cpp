// SPDX-License-Identifier: MIT
#include "support/text_checks.h"

#include <cstddef>
#include <cstdint>

namespace smdtest {

bool strictUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The number of continuation bytes that the lead byte announces, or -1 for a byte that
        // cannot start a character.
        const int n = c < 0x80             ? 0
                      : (c & 0xE0) == 0xC0 ? 1
                      : (c & 0xF0) == 0xE0 ? 2
                      : (c & 0xF8) == 0xF0 ? 3
                                           : -1;
        // The lead byte and its n followers must all be there: E2 82 at the end has 2 bytes left
        // where 3 are needed.
        if (n < 0 || s.size() - i <= static_cast<size_t>(n)) return false;
        // The mask keeps the lead byte's payload. For E2 82 AC it is 0x0F, and cp goes 0x2, 0x82,
        // 0x20AC.
        uint32_t cp = n == 0 ? c : c & (0x3Fu >> n);
        for (int k = 1; k <= n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((b & 0xC0) != 0x80) return false;
            cp = cp << 6 | (b & 0x3F);
        }
        static constexpr uint32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the 0x80 that two bytes must reach, and is refused as
        // overlong.
        if (cp < kShortest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<size_t>(n) + 1;
    }
    return true;
}

bool holdsControls(std::string_view s) {
    if (!strictUtf8(s)) return true;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
        // The check at the top guarantees a byte after C2, so i + 1 stays in range. C2 85 is a
        // control, C2 A0 is not.
        if (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return true;
    }
    return false;
}

}  // namespace smdtest
