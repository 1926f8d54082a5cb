// SPDX-License-Identifier: MIT
// Writes the example tables of examples/ with our own writer:
//
//   smd_make_examples DIR            customers.smd and parts_fixed.smd into DIR
//   smd_make_examples --large FILE N  N records of 10 numbers (for benchmarks)
//
// A test runs the first form and compares the result byte for byte with the
// committed files, so edit this program, not the files.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reader/smd_format.h"
#include "support/smd_writer.h"

namespace {

using smdtest::Cell;
using smdtest::SmdWriter;
namespace format = smd::format;

// Days from 1899-12-31 (day 1 is 1900-01-01), proleptic Gregorian.
double day(int y, int m, int d) {
    // Counts years from March, so that January and February belong to the year before and a leap
    // day falls at the end of its year. For 2024-02-29, y becomes 2023 and doy below comes out as
    // 365, the last possible value.
    y -= m <= 2;
    // An era is 400 years, always 146097 days. Division truncates toward zero, so a negative year
    // is first lowered by 399 to round down; yoe then stays within 0 to 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // The month is renumbered from March = 0 to February = 11, and (153 * month + 2) / 5 gives the
    // days before it: 0 for March, 31 for April, 61 for May.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int daysFrom1970 = era * 146097 + doe - 719468;
    // For 1900-01-01 the 1970 count is -25567, so the result is 1. No 29 February 1900 is counted:
    // 1900-03-01 is day 60.
    return daysFrom1970 + 25568.0;  // 1899-12-31 is 25568 days before 1970-01-01
}

// A time of day as a fraction of 86400 seconds: 12:00:00 gives 0.5, and 23:59:59 stays just below
// 1.
double at(int h, int m, int s) { return (h * 3600 + m * 60 + s) / 86400.0; }

// A variable-width table: text (with tildes, which stand for spaces, and
// code page 437 letters), numbers, dates, times, empty fields, and blocks
// without records between the records.
SmdWriter customers() {
    // Each record below gives seven cells in the order of these columns; an empty field is written
    // as Cell::null() so that the later cells keep their places.
    SmdWriter w;
    w.column("id", format::kTypeNumber, 8)
        .column("name", format::kTypeText, 24)
        .column("city", format::kTypeTextCapped, 16)
        .column("balance", format::kTypeNumberAlt, 12)
        .column("joined", format::kTypeDate, 10)
        .column("call_at", format::kTypeTime, 8)
        .column("note", format::kTypeText, 40);
    w.record({Cell::number(1), Cell::text("Ada~Lovelace"), Cell::text("London"),
              Cell::number(1250.5), Cell::date(day(1998, 3, 14)), Cell::time(at(9, 30, 0)),
              Cell::text("prefers~mail")});
    // A hex escape runs on over every hex digit that follows it. Here \x81 ends by itself, because
    // r, l and n are not hex digits.
    w.record({Cell::number(2), Cell::text("J\x81rgen M\x81ller"), Cell::text("M\x81nchen"),
              Cell::number(-42.25), Cell::date(day(2001, 11, 2)), Cell::time(at(14, 5, 30)),
              Cell::null()});
    w.filler(0x80, 12);
    // The balance is a real zero, unlike the null balance of the next record.
    w.record({Cell::number(3), Cell::text("Fran\x87oise Caf\x82"), Cell::null(), Cell::number(0),
              Cell::date(day(1987, 6, 30)), Cell::null(), Cell::text("says \"hi\", often")});
    // The note is a text of length 0, where record 2 has a null: the two ways to give a field
    // without characters.
    w.record({Cell::number(4), Cell::text("Grace~Hopper"), Cell::text("Arlington"), Cell::null(),
              Cell::null(), Cell::time(at(23, 59, 59)), Cell::text("")});
    // Two fillers in a row, of different types, so that a reader has to pass more than one block
    // to reach the next record.
    w.filler(0x40, 0);
    w.filler(0x80, 30);
    // The name is split into two literals because the e after \xE1 is a hex digit and would be
    // taken into the escape. Midnight is the number 0.0, not an empty field.
    w.record({Cell::number(5),
              Cell::text("Stra\xE1"
                         "enbahn~AG"),
              Cell::text("Z\x81rich"), Cell::number(1e21), Cell::date(day(2024, 2, 29)),
              Cell::time(at(0, 0, 0)), Cell::text("balance~~~~in~exponent~form")});
    // Edge values: a small fraction, day number 1, and a text with a line break inside.
    w.record({Cell::number(6), Cell::text("Tiny Amounts Ltd"), Cell::text("Oslo"),
              Cell::number(0.000001), Cell::date(day(1900, 1, 1)), Cell::time(at(12, 0, 0)),
              Cell::text("line one\nline two")});
    // Only the id is filled; every other column type appears here as an empty field.
    w.record({Cell::number(7), Cell::null(), Cell::null(), Cell::null(), Cell::null(), Cell::null(),
              Cell::null()});
    return w;
}

// A fixed-width table: every field takes exactly its width.
SmdWriter partsFixed() {
    SmdWriter w;
    w.fixedWidth()
        .column("part_no", format::kTypeText, 8)
        .column("description", format::kTypeText, 20)
        .column("qty", format::kTypeNumber, 8)
        .column("price", format::kTypeNumber, 8)
        .column("last_order", format::kTypeDate, 10);
    w.record({Cell::text("P-1001"), Cell::text("Hex~bolt~M6"), Cell::number(500),
              Cell::number(0.12), Cell::date(day(2023, 5, 17))});
    w.record({Cell::text("P-1002"), Cell::text("Washer, steel"), Cell::number(1200),
              Cell::number(0.03), Cell::null()});
    w.filler(0x80, 8);
    // Both texts fill their fields exactly, 8 and 20 characters, while those of the other records
    // are shorter than their fields.
    w.record({Cell::text("P-2040X7"), Cell::text("Bearing 6204 sealed!"), Cell::number(24),
              Cell::number(3.75), Cell::date(day(2022, 12, 1))});
    w.record({Cell::text("P-3000"), Cell::null(), Cell::null(), Cell::number(19.99),
              Cell::date(day(2024, 1, 8))});
    return w;
}

// The values follow from record and column alone, so the same n gives the same table: record 2,
// column 3 holds 20 + 3 + 0.375 = 23.375. Eighths are exact in binary. The limit on n is checked
// in main, not here.
SmdWriter large(long n) {
    SmdWriter w;
    for (int c = 0; c < 10; ++c) w.column("n" + std::to_string(c), format::kTypeNumber, 8);
    for (long r = 0; r < n; ++r) {
        std::vector<Cell> cells;
        for (int c = 0; c < 10; ++c) cells.push_back(Cell::number(r * 10.0 + c + c / 8.0));
        w.record(std::move(cells));
    }
    return w;
}

bool save(const std::string& path, const SmdWriter& w) {
    const std::vector<uint8_t> bytes = w.build();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, since buffered bytes may reach the disk only then. A failed save leaves
    // the incomplete file behind.
    if (std::fclose(f) != 0 || !ok) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--large") {
        const long n = std::strtol(argv[3], nullptr, 10);
        // The range also turns away the extreme values that strtol returns on overflow.
        if (n < 0 || n > 65535) {
            std::fprintf(stderr, "smd_make_examples: N must be 0 to 65535\n");
            return 2;
        }
        return save(argv[2], large(n)) ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: smd_make_examples DIR\n"
                     "       smd_make_examples --large FILE N\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The second table is built and written only when the first was saved.
    const bool ok =
        save(dir + "/customers.smd", customers()) && save(dir + "/parts_fixed.smd", partsFixed());
    return ok ? 0 : 1;
}
