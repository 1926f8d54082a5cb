// SPDX-License-Identifier: MIT
// Table files of every shape the reader meets, sound and damaged, built by
// our writer of the format: the fuzzers' seed corpus and the files that the
// memory check runs the viewer host over.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "support/smd_writer.h"

namespace smdfuzz {

// The host behaviours each fixture is seeded with (control bytes, see
// filter_driver.h): read straight through; stop after every record, save
// after the second and reread the first; stop every third record with the
// other answers 0x10000, save at once, short reads of 7 and a reread of an
// arbitrary position; short reads of one byte with the third Read failing;
// the chain read again behind a hole across 2 GiB, stopping after every
// record; and up to 4 GiB.
inline constexpr std::array<std::array<uint8_t, kControlBytes>, 6> kSeedControls = {{
    {0x00, 0x80, 0x00, 0x00, 0x00},
    {0x01, 0x02, 0x00, 0x00, 0x00},
    {0x13, 0x00, 0x85, 0x03, 0x00},
    {0x00, 0x80, 0x01, 0x08, (3 << 2) | 1},
    {0x01, 0x01, 0x00, 0x40, 0x00},
    {0x00, 0x80, 0x00, 0x80, 0x00},
}};

struct Fixture {
    std::string name;
    std::vector<uint8_t> bytes;
};

inline std::vector<Fixture> fixtures() {
    using smdtest::Cell;
    using smdtest::SmdWriter;
    std::vector<Fixture> out;
    auto add = [&out](std::string name, std::vector<uint8_t> bytes) {
        out.push_back({std::move(name), std::move(bytes)});
    };

    // Every field type, some values empty (status 9 and 3), tildes, high
    // bytes, texts of exactly their width.
    auto everyType = [](uint8_t fixed) {
        SmdWriter w;
        w.fixedWidth(fixed)
            .column("name", 1, 12)
            .column("code", 2, 5)
            .column("price", 3, 8)
            .column("count", 4, 10)
            .column("born", 5, 10)
            .column("at", 6, 8)
            .column("opaque", 0, 3)
            .column("other", 7, 2);
        w.record({Cell::text("Ann~Lee"), Cell::text("ABCDE"), Cell::number(12.5), Cell::number(3),
                  Cell::date(36525), Cell::time(0.5), Cell::null(), Cell::null()});
        w.record({Cell::null(), Cell::null().status(3), Cell::null(), Cell::null(), Cell::null(),
                  Cell::null(), Cell::null(), Cell::null()});
        w.record({Cell::text("\xE9t\xE9 \xFF"), Cell::text(""), Cell::number(-1e300),
                  Cell::raw8({1, 2, 3, 4, 5, 6, 7, 8}), Cell::date(-1), Cell::time(0.999),
                  Cell::null(), Cell::null()});
        w.record({Cell::text("twelve chars"), Cell::text("~~~").status(0x41), Cell::number(0),
                  Cell::number(1).status(9), Cell::date(1), Cell::time(0), Cell::null(),
                  Cell::null()});
        return w;
    };
    const std::vector<uint8_t> variable = everyType(0).build();
    const std::vector<uint8_t> fixed = everyType(1).build();
    add("every-type-variable", variable);
    add("every-type-fixed", fixed);
    add("every-type-fixed-flag-2", everyType(2).build());

    // Filler blocks before, between and after the records.
    {
        SmdWriter w;
        w.column("a", 1, 6).column("b", 3, 8);
        w.filler(0x80, 0).filler(0x40, 7).filler(0x80, 3);
        w.record({Cell::text("one"), Cell::number(1)});
        w.filler(0x40, 0).filler(0x40, 0).filler(0x40, 0);
        w.record({Cell::text("two"), Cell::number(2)});
        w.block(0xC0, w.recordBody({Cell::text("three"), Cell::number(3)}), 0xFF);
        w.filler(0x80, 30);
        add("filler-blocks", w.build());
        SmdWriter f = w;
        f.fixedWidth();
        add("filler-blocks-fixed", f.build());
    }
    {
        SmdWriter w;
        w.column("a", 1, 4).filler(0x80, 5).filler(0x40, 2).recordCount(2);
        add("only-filler-blocks", w.build());
    }

    // Field counts: the most the table holds, more, none, negative.
    auto manyFields = [](int n) {
        SmdWriter w;
        std::vector<Cell> row;
        for (int i = 0; i < n; ++i) {
            uint8_t type = static_cast<uint8_t>(1 + i % 6);
            w.column("column_number_" + std::to_string(i), type, type <= 2 ? 4 : 8);
            row.push_back(type <= 2 ? Cell::text(std::to_string(i)) : Cell::number(i));
        }
        w.record(row).record(row);
        return w;
    };
    add("fields-50", manyFields(50).build());
    add("fields-51", manyFields(51).build());
    add("fields-60", manyFields(60).build());
    add("fields-60-declared-50", manyFields(60).fieldCount(50).build());
    add("fields-0", SmdWriter().block(0, {}).block(0, {1, 2}).build());
    {
        SmdWriter w = everyType(0);
        add("fields-negative", w.fieldCount(0x8000).build());
        add("fields-more-than-descriptors", everyType(0).fieldCount(12).build());
    }

    // Record counts that disagree with the chain.
    add("records-0", everyType(0).recordCount(0).build());
    add("records-more-than-blocks", everyType(0).recordCount(9).build());
    add("records-65535", everyType(1).recordCount(65535).build());
    add("records-65537", everyType(0).recordCount(65537).build());

    // Data starts.
    {
        SmdWriter w;
        w.column("a", 1, 4).recordCount(3);
        add("empty-data-area", w.build());
    }
    // (patched into the header, so that the file stays small)
    for (uint32_t start : {0x8000u, 0xFFFFu, 0x7FFFu}) {
        std::vector<uint8_t> v = variable;
        smdtest::putLE32(v, 0x814, start);
        add("data-start-" + std::to_string(start), v);
    }
    add("data-start-in-descriptors", everyType(0).dataStart(0x840).build());
    add("data-start-below-header", everyType(0).dataStart(0x100).build());

    // Widths: zero, negative, wide texts, long ones cut at 1024.
    {
        SmdWriter w;
        w.column("zero", 1, 0).column("neg", 2, -5).column("negnum", 3, -8).column("wide", 1, 2000);
        w.record(
            {Cell::text(""), Cell::text(""), Cell::null(), Cell::text(std::string(1024, 'x'))});
        w.record({Cell::text("a"), Cell::text("b"), Cell::number(1),
                  Cell::text(std::string(1500, 'y'))});
        add("widths-odd", w.build());
        SmdWriter f;
        f.fixedWidth().column("wide", 1, 2000).column("short", 3, 4).column("n", 4, 8);
        f.record({Cell::text(std::string(1100, 'z')), Cell::number(2), Cell::number(3)});
        add("widths-odd-fixed", f.build());
    }
    {
        SmdWriter w;
        w.column("exactly_twenty_two_chr", 1, 3).column(std::string("\xC4\xD6\xDC"), 1, 3);
        w.record({Cell::text("abc"), Cell::text("d")});
        add("names", w.build());
    }

    // Truncations of a sound file: inside the header, the descriptors, a
    // block header, a record's status bytes and its values.
    const size_t descriptorsEnd = 0x838 + 28 * 8;
    for (size_t cut : {size_t{100}, size_t{0x812}, size_t{0x821}, size_t{0x838 + 30},
                       descriptorsEnd, descriptorsEnd + 2, descriptorsEnd + 6, descriptorsEnd + 12,
                       descriptorsEnd + 20, variable.size() - 3}) {
        std::vector<uint8_t> v(variable.begin(), variable.begin() + std::min(cut, variable.size()));
        add("truncated-variable-" + std::to_string(cut), v);
        std::vector<uint8_t> f(fixed.begin(), fixed.begin() + std::min(cut, fixed.size()));
        add("truncated-fixed-" + std::to_string(cut), f);
    }
    // A body length that runs past the end of the file.
    {
        std::vector<uint8_t> v = variable;
        smdtest::putLE16(v, static_cast<uint32_t>(descriptorsEnd + 2), 0xFFFF);
        add("body-length-past-end", v);
    }
    return out;
}

}  // namespace smdfuzz
