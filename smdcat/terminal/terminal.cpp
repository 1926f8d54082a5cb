// SPDX-License-Identifier: MIT
#include "terminal/terminal.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace smdcat::terminal {

namespace {

// Measures UTF-8 text in terminal cells, cuts it to a number of cells, words a span of time and
// finds a terminal's width. Both text functions step with firstCharacter(), so measuring and
// cutting agree on where a character ends and what it takes. No state is kept between calls.
constexpr size_t kDefaultWidth = 80;
constexpr size_t kMostColumns = 100000;

struct Character {
    size_t bytes;
    size_t cells;
};

// The character at the start of s (not empty).
Character firstCharacter(std::string_view s) {
    utf8proc_int32_t code = 0;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    const utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(s.size()), &code);
    // Malformed input still moves on by one byte, so the loops below always end.
    if (n <= 0) return {1, 1};
    return {static_cast<size_t>(n), static_cast<size_t>(std::max(utf8proc_charwidth(code), 0))};
}

}  // namespace

size_t displayWidth(std::string_view s) {
    size_t cells = 0;
    while (!s.empty()) {
        const Character c = firstCharacter(s);
        cells += c.cells;
        s.remove_prefix(c.bytes);
    }
    return cells;
}

size_t prefixFitting(std::string_view s, size_t cells) {
    size_t used = 0;
    size_t bytes = 0;
    while (bytes < s.size()) {
        const Character c = firstCharacter(s.substr(bytes));
        // used never passes cells, so the subtraction cannot wrap. A combining mark takes 0 cells
        // and is kept even when no room is left.
        if (c.cells > cells - used) break;
        used += c.cells;
        bytes += c.bytes;
    }
    return bytes;
}

std::string duration(double seconds) {
    // Rounded before the unit is chosen: 59.6 gives 1m00s, not 60s.
    const auto s = static_cast<uint64_t>(std::llround(seconds));
    if (s < 60) return fmt::format("{}s", s);
    if (s < 3600) return fmt::format("{}m{:02}s", s / 60, s % 60);
    return fmt::format("{}h{:02}m", s / 3600, s / 60 % 60);
}

size_t width(int fd) {
    if (const char* columns = std::getenv("COLUMNS")) {
        size_t n = 0;
        const char* end = columns + std::strlen(columns);
        const auto [last, ec] = std::from_chars(columns, end, n);
        // The whole value must be the number: "80x" falls through to the window size.
        if (ec == std::errc() && last == end && last != columns && n >= 1 && n <= kMostColumns) {
            return n;
        }
    }
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultWidth;
}

}  // namespace smdcat::terminal
