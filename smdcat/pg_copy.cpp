/*
 * Appends single values in COPY text form to the end of the caller's string. No function here
 * writes a tab, a line end or the null mark between values, so the caller must add those itself,
 * unescaped.
 */
#include "pg_copy.h"

#include <charconv>
#include <cmath>

#include "values.h"

namespace smdcat::pgcopy {

void appendText(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

void appendDouble(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
    } else if (std::isinf(v)) {
        out += v < 0 ? "-Infinity" : "Infinity";
    } else {
        char text[values::kMaxValueChars];
        out.append(text, values::formatNumber(v, text));
    }
}

void appendInteger(std::string& out, int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, r.ptr);
}

void appendBytea(std::string& out, const uint8_t* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Two backslashes and an x: COPY reads the pair as one, and bytea then sees \x. The byte AB
    // comes out as \\xab.
    out += "\\\\x";
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
}

}  // namespace smdcat::pgcopy
