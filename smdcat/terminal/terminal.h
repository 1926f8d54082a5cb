// SPDX-License-Identifier: MIT
// What a terminal shows: how many cells text takes on it, and how wide it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace smdcat::terminal {

// What ends text cut to fit: U+2026.
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The cells that UTF-8 text takes on a terminal: a wide East Asian
// character two, a combining mark none, anything else one. A byte that does
// not begin well-formed UTF-8 counts as one cell.
size_t displayWidth(std::string_view s);

// The length in bytes of the longest start of s that takes at most `cells`
// cells; it never ends inside a character, and the combining marks after
// the last character it keeps stay with that character.
size_t prefixFitting(std::string_view s, size_t cells);

// A span of time to the second: "45s", "3m07s", "2h05m".
std::string duration(double seconds);

// The number of columns of the terminal on fd: COLUMNS when it is a whole
// number from 1 to 100000, else the window size of fd, else 80.
size_t width(int fd);

}  // namespace smdcat::terminal
