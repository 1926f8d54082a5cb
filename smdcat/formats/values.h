// SPDX-License-Identifier: MIT
// Turning the values of a table into text: numbers, dates, times, raw bytes;
// and text made safe for a terminal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/sink.h"
#include "names.h"
#include "value_text.h"

namespace smdcat::values {

// Numbers, dates, times and raw bytes as text (query/value_text.h).
using smdquery::formatDate;
using smdquery::formatNumber;
using smdquery::formatRaw;
using smdquery::formatTime;
using smdquery::kMaxValueChars;

// How a Raw8 cell of a column comes out as text.
enum class RawText : uint8_t {
    Number,  // a number (or a date or time that did not decode) as a number
    Date,
    Time,
    Hex,  // --raw
};

// Formats a Raw8 cell of a column of the given kind; reports what it wrote.
size_t formatRawCell(const Cell& cell, ColumnKind kind, uint32_t origin, bool raw, char* out,
                     RawText* how);

// Number of code points in valid UTF-8 (display width, roughly).
size_t utf8Length(std::string_view s);

// The length of the well-formed UTF-8 sequence at the start of s (names.h).
using smdquery::utf8SequenceLength;

// Text as it may go to a terminal: control characters, which could move the
// cursor, retitle or clear the screen, become visible escapes. C0 controls
// and DEL show as \n, \t, \r or \xHH, C1 controls (U+0080 to U+009F) as
// \u00HH, and bytes that are not well-formed UTF-8 (file names may hold any)
// as \xHH. Everything else is copied.
void appendVisible(std::string& out, std::string_view s);
std::string visible(std::string_view s);

}  // namespace smdcat::values
