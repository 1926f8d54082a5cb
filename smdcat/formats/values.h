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

namespace smdcat::values {

// Room that every formatter below needs at most.
inline constexpr size_t kMaxValueChars = 32;

// The shortest decimal that reads back to the same double: plain notation for
// 1e-6 <= |x| < 1e21, exponent notation (1e+21, 1.5e-7) beyond; -0, nan,
// inf, -inf. Writes at most kMaxValueChars bytes to out, returns the length.
size_t formatNumber(double v, char* out);

// A whole day count from the day number origin as YYYY-MM-DD (the calendar
// date that the table library finds for it). Returns 0 (and writes nothing)
// when v is not a whole finite day count within years 1 to 9999; the caller
// then shows the number.
size_t formatDate(double v, uint32_t origin, char* out);

// A fraction of a day, 0 <= v < 1, as HH:MM:SS rounded to the second (a value
// that rounds up to the next day gives 24:00:00). Returns 0 outside that range.
size_t formatTime(double v, char* out);

// The 8 bytes in file order as 16 lowercase hex digits.
size_t formatRaw(const std::array<uint8_t, 8>& raw, char* out);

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
