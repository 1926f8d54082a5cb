// SPDX-License-Identifier: MIT
// The three table shapes that the benchmarks read, built by our writer of
// the format. Contents are deterministic, so every run reads the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/smd_writer.h"

namespace smdbench {

enum class Shape { Numbers, Texts, Mixed };

inline const char* shapeName(Shape shape) {
    switch (shape) {
        case Shape::Numbers:
            return "numbers";
        case Shape::Texts:
            return "texts";
        case Shape::Mixed:
            return "mixed";
    }
    return "?";
}

// A small linear congruential generator: the same sequence on every machine.
class Lcg {
  public:
    explicit Lcg(uint32_t seed) : state_(seed) {}
    uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    uint32_t below(uint32_t n) { return next() % n; }

  private:
    uint32_t state_;
};

inline std::string textOfLength(Lcg& rng, size_t length) {
    static const char kLetters[] =
        "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789~";
    std::string s(length, ' ');
    for (char& c : s) c = kLetters[rng.below(sizeof kLetters - 1)];
    return s;
}

// (a) 65535 records of 10 number fields, variable width.
inline std::vector<uint8_t> numbersTable(uint32_t records = 65535) {
    using smdtest::Cell;
    smdtest::SmdWriter w;
    for (int i = 0; i < 10; ++i) w.column("n" + std::to_string(i), i % 2 == 0 ? 3 : 4, 8);
    Lcg rng(1);
    for (uint32_t r = 0; r < records; ++r) {
        std::vector<Cell> cells;
        for (int i = 0; i < 10; ++i) {
            if (rng.below(16) == 0)
                cells.push_back(Cell::null());
            else
                cells.push_back(Cell::number(static_cast<double>(rng.next()) / 100.0));
        }
        w.record(std::move(cells));
    }
    return w.build();
}

// (b) 20000 records of 20 text fields of width 40, variable width: texts of
// every length from empty to the full width, a few of them empty fields.
inline std::vector<uint8_t> textsTable(uint32_t records = 20000) {
    using smdtest::Cell;
    smdtest::SmdWriter w;
    for (int i = 0; i < 20; ++i) w.column("t" + std::to_string(i), i % 3 == 0 ? 2 : 1, 40);
    Lcg rng(2);
    for (uint32_t r = 0; r < records; ++r) {
        std::vector<Cell> cells;
        for (int i = 0; i < 20; ++i) {
            if (rng.below(16) == 0)
                cells.push_back(Cell::null());
            else
                cells.push_back(Cell::text(textOfLength(rng, rng.below(41))));
        }
        w.record(std::move(cells));
    }
    return w.build();
}

// (c) 65535 records of 8 mixed fields, fixed width, with a filler block of
// type 0x80 or 0x40 between every two records.
inline std::vector<uint8_t> mixedTable(uint32_t records = 65535) {
    using smdtest::Cell;
    smdtest::SmdWriter w;
    w.fixedWidth()
        .column("name", 1, 24)
        .column("code", 2, 10)
        .column("amount", 3, 8)
        .column("count", 4, 8)
        .column("day", 5, 10)
        .column("at", 6, 8)
        .column("note", 1, 12)
        .column("rate", 3, 8);
    Lcg rng(3);
    for (uint32_t r = 0; r < records; ++r) {
        auto maybe = [&](Cell c) { return rng.below(16) == 0 ? Cell::null() : c; };
        w.record({maybe(Cell::text(textOfLength(rng, 1 + rng.below(24)))),
                  maybe(Cell::text(textOfLength(rng, rng.below(11)))),
                  maybe(Cell::number(rng.next() / 100.0)), maybe(Cell::number(rng.below(1000))),
                  maybe(Cell::date(30000 + rng.below(20000))),
                  maybe(Cell::time(rng.below(86400) / 86400.0)),
                  maybe(Cell::text(textOfLength(rng, rng.below(13)))),
                  maybe(Cell::number(rng.next() / 1e6))});
        if (r + 1 < records) {
            w.filler(r % 2 == 0 ? 0x80 : 0x40, static_cast<uint16_t>(rng.below(25)));
        }
    }
    return w.build();
}

inline std::vector<uint8_t> table(Shape shape) {
    switch (shape) {
        case Shape::Numbers:
            return numbersTable();
        case Shape::Texts:
            return textsTable();
        case Shape::Mixed:
            return mixedTable();
    }
    return {};
}

}  // namespace smdbench
