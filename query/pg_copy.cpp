// SPDX-License-Identifier: MIT
#include "pg_copy.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "value_text.h"

namespace smdquery {

namespace {

void appendEscapedText(std::string& out, std::string_view s) {
    size_t plain = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        char escape;
        switch (c) {
            case '\\':
                escape = '\\';
                break;
            case '\t':
                escape = 't';
                break;
            case '\n':
                escape = 'n';
                break;
            case '\r':
                escape = 'r';
                break;
            default:
                continue;
        }
        out.append(s.data() + plain, i - plain);
        out += '\\';
        out += escape;
        plain = i + 1;
    }
    out.append(s.data() + plain, s.size() - plain);
}

// PostgreSQL's spellings of the special doubles; other values as smdcat
// writes numbers everywhere (1e+21 and 1.5e-7 read back as they are).
size_t formatDouble(double v, char* out) {
    const auto put = [out](std::string_view s) {
        std::memcpy(out, s.data(), s.size());
        return s.size();
    };
    if (std::isnan(v)) return put("NaN");
    if (std::isinf(v)) return put(v < 0 ? "-Infinity" : "Infinity");
    return formatNumber(v, out);
}

size_t formatRawCell(const Cell& cell, SqlType type, uint32_t origin, char* out) {
    const double v = cell.number();
    size_t n = 0;
    switch (type) {
        case SqlType::Blob:
            out[0] = '\\';
            out[1] = '\\';
            out[2] = 'x';
            return 3 + formatRaw(cell.raw, out + 3);
        case SqlType::Integer:
            if (isWholeNumber(v)) {
                return static_cast<size_t>(
                    std::to_chars(out, out + kMaxValueChars, static_cast<int64_t>(v)).ptr - out);
            }
            break;
        case SqlType::Date:
            n = formatDate(v, origin, out);
            break;
        case SqlType::Time:
            n = formatTime(v, out);
            break;
        default:
            break;
    }
    // A value that its column's type cannot hold is never made up: it goes as
    // its number, which the server then refuses for that column.
    return n != 0 ? n : formatDouble(v, out);
}

}  // namespace

void appendCopyCell(std::string& out, const Cell& cell, SqlType type, uint32_t origin) {
    switch (cell.type) {
        case CellType::Null:
            out += "\\N";
            return;
        case CellType::Text:
            appendEscapedText(out, cell.text);
            return;
        case CellType::Raw8: {
            char text[kMaxValueChars + 4];
            out.append(text, formatRawCell(cell, type, origin, text));
            return;
        }
    }
}

void appendCopyRow(std::string& out, std::span<const Cell> cells, std::span<const SqlType> types,
                   uint32_t origin) {
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += '\t';
        appendCopyCell(out, cells[i], i < types.size() ? types[i] : SqlType::Real, origin);
    }
    out += '\n';
}

}  // namespace smdquery
