// SPDX-License-Identifier: MIT
#include "names.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace smdquery {

// Makes SQL names out of file and column names: strips a path to its base name, makes its bytes
// valid UTF-8, applies a style, cuts to a length and resolves duplicates. tableOf is the way in
// for a table name and falls back on tableName, which runs these steps in that order, except for
// duplicates; column names go through uniqueNames. The UTF-8 helpers carry the rest, and the
// functions keep no state between calls.
std::string asciiFolded(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

size_t utf8SequenceLength(std::string_view s) {
    if (s.empty()) return 0;
    const auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned c = byte(0);
    if (c < 0x80) return 1;
    // The length that the lead byte announces and the range of the byte
    // after it, which rules out overlong forms, surrogates and code points
    // past U+10FFFF.
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        // Bytes 80 to C1 and F5 to FF cannot start a character.
        return 0;
    }
    // The size is tested first, so that byte(1) is not read past the end. E0 80 80 fails here,
    // because after E0 the second byte must be at least A0.
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

std::string utf8FileName(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const size_t n = utf8SequenceLength(s);
        if (n == 0) {
            // Only one byte is consumed, so reading resumes at the very next one; a lone E9
            // becomes the four characters \xe9.
            const auto c = static_cast<unsigned char>(s[0]);
            out += "\\x";
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0xF];
            s.remove_prefix(1);
        } else {
            out += s.substr(0, n);
            s.remove_prefix(n);
        }
    }
    return out;
}

std::string_view utf8Prefix(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    // s[n] is the first byte to be dropped. While it is a continuation byte the cut lies inside a
    // character and moves back: 61 C3 A9 cut to 2 bytes leaves just 61.
    size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

std::string_view utf8CharPrefix(std::string_view s, size_t maxChars) {
    size_t n = 0;
    for (size_t chars = 0; n < s.size(); ++n) {
        // Counts the bytes that start a character and stops at the start of the one too many, so
        // the last kept character has all its bytes.
        if ((static_cast<unsigned char>(s[n]) & 0xC0) != 0x80 && chars++ == maxChars) break;
    }
    return s.substr(0, n);
}

std::string inputName(std::string_view path) {
    if (path == "-") return "stdin";
    // Without a slash, rfind gives npos, and adding 1 wraps to 0: the whole path is the base.
    std::string_view base = path.substr(path.rfind('/') + 1);
    const size_t dot = base.rfind('.');
    // A dot in first place does not start an extension, so ".smd" stays whole, while "a.b.smd"
    // becomes "a.b".
    if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
    if (base.empty()) return "table";
    return std::string(base);
}

std::optional<NameStyle> parseNameStyle(std::string_view name) {
    for (size_t i = 0; i < std::size(kNameStyleNames); ++i) {
        // The index becomes the enumerator, so kNameStyleNames must list the names in the order of
        // NameStyle.
        if (kNameStyleNames[i] == name) return static_cast<NameStyle>(i);
    }
    return std::nullopt;
}

namespace {

// The bytes of the character at the start of s that snake keeps (an ASCII
// letter or digit, or a character beyond ASCII but for the non-letters of
// Latin-1), or 0 for one that it turns into a "_".
size_t keptInSnake(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    // Capitals count as dropped characters here, so the caller must fold the case first.
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? 1 : 0;
    // An invalid byte counts as one byte and is kept, which also keeps the loop in snakeName
    // moving.
    const size_t n = std::max<size_t>(utf8SequenceLength(s), 1);
    if (n != 2) return n;
    const auto next = static_cast<unsigned char>(s[1]);
    const bool latin1Sign = (c == 0xC2 && next >= 0xA0 && next != 0xAA && next != 0xB5 &&
                             next != 0xBA) ||                               // no-break space to ¿
                            (c == 0xC3 && (next == 0x97 || next == 0xB7));  // × and ÷
    return latin1Sign ? 0 : n;
}

std::string snakeName(std::string_view lowered) {
    std::string out;
    bool gap = false;
    while (!lowered.empty()) {
        const size_t kept = keptInSnake(lowered);
        if (kept == 0) {
            // Only remembers the gap. A run of dropped characters thus gives one "_", and none at
            // the start or the end: "net  amount (%)" becomes "net_amount".
            gap = !out.empty();
            lowered.remove_prefix(std::max<size_t>(utf8SequenceLength(lowered), 1));
            continue;
        }
        if (gap) out += '_';
        gap = false;
        out.append(lowered.substr(0, kept));
        lowered.remove_prefix(kept);
    }
    // An unquoted SQL name cannot start with a digit: "2020 sales" becomes "_2020_sales".
    if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(0, 1, '_');
    return out;
}

}  // namespace

std::string styledName(std::string_view name, NameStyle style) {
    switch (style) {
        case NameStyle::Lower:
            return asciiFolded(name);
        case NameStyle::Snake:
            return snakeName(asciiFolded(name));
        case NameStyle::AsIs:
            break;
    }
    return std::string(name);
}

std::vector<std::string> styledNames(const std::vector<std::string>& names, NameStyle style) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& n : names) out.push_back(styledName(n, style));
    return out;
}

std::string tableName(std::string_view path, size_t maxBytes, NameStyle style) {
    std::string name = styledName(utf8FileName(inputName(path)), style);
    // Snake can leave nothing of a name made of signs, such as "%%".
    if (name.empty()) name = "table";
    return std::string(utf8Prefix(name, maxBytes));
}

std::string tableOf(std::string_view given, std::string_view path, size_t maxBytes,
                    NameStyle style) {
    if (given.empty()) return tableName(path, maxBytes, style);
    // A name given outright is cut but not styled.
    return std::string(utf8Prefix(given, maxBytes));
}

std::string asIsTableRefusal(std::string_view table, std::string_view asIs,
                             std::string_view option) {
    return "there is no table " + quoteIdentifier(table) + " to append to, but a table " +
           quoteIdentifier(asIs) + ", named as the file has it: " + std::string(option) +
           " appends to that one";
}

std::string quoteIdentifier(std::string_view name) {
    std::string s = "\"";
    for (const char c : name) {
        if (c == '"') s += '"';
        s += c;
    }
    s += '"';
    return s;
}

std::vector<std::string> uniqueNames(const std::vector<std::string>& names, bool foldCase,
                                     size_t maxBytes, bool inCharacters) {
    const auto key = [foldCase](std::string_view n) {
        return foldCase ? asciiFolded(n) : std::string(n);
    };
    const auto cut = [inCharacters](std::string_view s, size_t room) {
        return inCharacters ? utf8CharPrefix(s, room) : utf8Prefix(s, room);
    };
    // All given names are collected before any is handed out, so that a made-up name can also
    // avoid those of later columns: a, a, a_2 becomes a, a_3, a_2.
    std::vector<std::string> given;
    std::set<std::string> taken;  // the given names, as compared
    for (const std::string& n : names) {
        given.emplace_back(cut(n, maxBytes));
        if (!given.back().empty()) taken.insert(key(given.back()));
    }
    std::vector<std::string> out;
    std::set<std::string> used;
    for (size_t i = 0; i < given.size(); ++i) {
        // Numbered by position from 1; being made up, it too gives way to a column really called
        // that.
        const std::string base = given[i].empty() ? "column_" + std::to_string(i + 1) : given[i];
        std::string name = base;
        // A made-up name must not take a name that another column is given.
        for (int n = 2;
             used.count(key(name)) != 0 || (name != given[i] && taken.count(key(name)) != 0); ++n) {
            const std::string suffix = "_" + std::to_string(n);
            // Makes room for the suffix within the limit: of 64, "_2" leaves 62. The limit must
            // exceed the suffix's length, or the subtraction wraps.
            const size_t room =
                maxBytes == std::string::npos ? base.size() : maxBytes - suffix.size();
            // Built from base each time, so suffixes do not pile up as in a_2_3.
            name = std::string(cut(base, room)) + suffix;
        }
        used.insert(key(name));
        out.push_back(std::move(name));
    }
    return out;
}

}  // namespace smdquery
