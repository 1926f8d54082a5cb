// SPDX-License-Identifier: MIT
// One cell of a table row as smdcat's sinks and the Python module's loads
// hand it on: null, UTF-8 text, or the 8 bytes stored in the file.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace smdquery {

enum class CellType : uint8_t { Null, Text, Raw8 };

// One cell of a row. A text view stays valid as long as its owner says.
struct Cell {
    CellType type = CellType::Null;
    std::string_view text;         // Text: UTF-8
    std::array<uint8_t, 8> raw{};  // Raw8: the 8 bytes in file order

    // The 8 bytes read as a little-endian IEEE double.
    double number() const {
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | raw[static_cast<size_t>(i)];
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    static Cell fromNumber(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        Cell c;
        c.type = CellType::Raw8;
        for (size_t i = 0; i < 8; ++i) c.raw[i] = static_cast<uint8_t>(bits >> (8 * i));
        return c;
    }
    static Cell fromText(std::string_view s) {
        Cell c;
        c.type = CellType::Text;
        c.text = s;
        return c;
    }
};

}  // namespace smdquery
