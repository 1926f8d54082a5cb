// SPDX-License-Identifier: MIT
#include "mysql_dialect.h"

#include <algorithm>

namespace smdquery::mysql {

namespace {

// Prepares names and text values for MySQL statements. columnNames sends each name through
// serverName before making the names unique, because replacing and cutting characters can turn two
// different names into one. appendText lets plainLiteral choose between a quoted literal and a
// hexadecimal one.
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool plainLiteral(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return c == '\\' || (b < 0x20 && b != '\n' && b != '\t') || b == 0x7F;
    });
}

std::string withoutTrailingSpaces(std::string_view s) {
    // Text of nothing but spaces finds no end and becomes empty.
    const size_t end = s.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1));
}

}  // namespace

std::string quoteIdentifier(std::string_view name) {
    std::string out = "`";
    for (const char c : name) {
        out += c;
        if (c == '`') out += '`';
    }
    out += '`';
    return out;
}

std::string serverName(std::string_view name) {
    std::string bmp;
    for (size_t i = 0; i < name.size(); ++i) {
        // A 4-byte sequence starts with F0..F4; its continuation bytes follow.
        if (static_cast<unsigned char>(name[i]) >= 0xF0) {
            bmp += kReplacement;
            // Skips the continuation bytes, so one long character yields one U+FFFD and not four.
            while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80)
                ++i;
        } else {
            bmp += name[i];
        }
    }
    // Trimmed again after the cut, which can expose a space: 63 letters, a space and a letter are
    // cut to 64 characters and end as the 63 letters.
    return withoutTrailingSpaces(utf8CharPrefix(withoutTrailingSpaces(bmp), kNameChars));
}

std::vector<std::string> columnNames(const std::vector<std::string>& names) {
    std::vector<std::string> cut;
    cut.reserve(names.size());
    for (const std::string& n : names) cut.push_back(serverName(n));
    return uniqueNames(cut, true, kNameChars, true);
}

void appendText(std::string& out, std::string_view text) {
    if (plainLiteral(text)) {
        out += '\'';
        for (const char c : text) {
            out += c;
            if (c == '\'') out += '\'';
        }
        out += '\'';
        return;
    }
    out += "_utf8mb4 X'";
    for (const char c : text) {
        // Unsigned, since a negative char would index outside the digits; byte C3 gives "C3".
        const auto b = static_cast<unsigned char>(c);
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 15];
    }
    out += '\'';
}

}  // namespace smdquery::mysql
