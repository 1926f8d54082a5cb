// SPDX-License-Identifier: MIT
#include "formats/values.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "column_types.h"
#include "smdtable.h"

namespace smdcat::values {

// Returns the number of characters written to out and sets *how on each path. With raw set, the
// bytes are written in hex and kind and origin play no part.
size_t formatRawCell(const Cell& cell, ColumnKind kind, uint32_t origin, bool raw, char* out,
                     RawText* how) {
    if (raw) {
        *how = RawText::Hex;
        return formatRaw(cell.raw, out);
    }
    const double v = cell.number();
    size_t n = 0;
    if (kind == ColumnKind::Date) {
        n = formatDate(v, origin, out);
        *how = RawText::Date;
    } else if (kind == ColumnKind::Time) {
        n = formatTime(v, out);
        *how = RawText::Time;
    }
    // A length of 0 means either a column that is neither date nor time, or a value its formatter
    // could not decode; both come out as a number, and *how is set again to match.
    if (n == 0) {
        *how = RawText::Number;
        n = formatNumber(v, out);
    }
    return n;
}

size_t utf8Length(std::string_view s) {
    size_t n = 0;
    // Counts the bytes that do not have the form 10xxxxxx, the continuation bytes: C3 A9 (é) adds
    // 1, not 2.
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

void appendVisible(std::string& out, std::string_view s) {
    const auto hex = [&out](std::string_view prefix, unsigned c) {
        out += prefix;
        out += smdquery::kHexDigits[c >> 4];
        out += smdquery::kHexDigits[c & 0xF];
    };
    while (!s.empty()) {
        const auto c = static_cast<unsigned char>(s[0]);
        const size_t n = utf8SequenceLength(s);
        if (n == 0) {
            hex("\\x", c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            hex("\\x", c);
        } else if (c == 0xC2 && static_cast<unsigned char>(s[1]) < 0xA0) {
            // Reading s[1] is in bounds because n was not 0, so the sequence is complete.
            hex("\\u00", static_cast<unsigned char>(s[1]));  // C2 80 is U+0080
        } else {
            out.append(s.data(), n);
        }
        // A malformed byte moves on by one, so the loop ends and the next byte gets its own check.
        s.remove_prefix(n > 0 ? n : 1);
    }
}

std::string visible(std::string_view s) {
    std::string out;
    appendVisible(out, s);
    return out;
}

}  // namespace smdcat::values
