// SPDX-License-Identifier: MIT
// Writes the tables that the Python and SQLite tests read, with our writer:
//
//   smd_query_fixtures DIR
//
// hostile.smd  text that every consumer must keep (null beside empty text,
//              the texts NULL, \N and "", CR LF, control bytes, code page
//              letters), whole and fractional numbers at the edges of 2^53,
//              NaN, infinities, -0, dates and times in and out of range,
//              a column of a type without values, names that need quoting,
//              an empty name and two that differ only in case
// damaged.smd  7 records declared, the file cut inside the 5th
// many.smd     1000 records (id, label), for lookups by rowid
// long.smd     6000 records of every kind, some cells empty: more rows than
//              the Python module reads in one batch
// empty.smd    columns and no records
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "reader/smd_format.h"
#include "support/smd_writer.h"

namespace {

using smdtest::Cell;
using smdtest::SmdWriter;
namespace format = smd::format;

constexpr double kTwoTo53 = 9007199254740992.0;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Days from the date origin (day 1 is 1900-01-01) of 0001-01-01 and 9999-12-31.
constexpr double kFirstDay = -693594;
constexpr double kLastDay = 2958464;

SmdWriter hostile() {
    SmdWriter w;
    w.column("id", format::kTypeNumber, 8)
        .column("", format::kTypeText, 40)
        .column("Name", format::kTypeText, 40)
        .column("name", format::kTypeTextCapped, 40)
        .column("say \"hi\"", format::kTypeText, 40)
        .column("amount", format::kTypeNumberAlt, 8)
        .column("big", format::kTypeNumber, 8)
        .column("bigger", format::kTypeNumber, 8)
        .column("when", format::kTypeDate, 10)
        .column("bad_date", format::kTypeDate, 10)
        .column("at", format::kTypeTime, 8)
        .column("bad_time", format::kTypeTime, 8)
        .column("odd", 7, 4);
    w.record({Cell::number(1), Cell::null(), Cell::text("NULL"), Cell::text(""), Cell::text("a,b"),
              Cell::number(1.5), Cell::number(kTwoTo53), Cell::number(kTwoTo53 + 2), Cell::date(1),
              Cell::date(0.5), Cell::time(0.5), Cell::time(1.5), Cell::null()});
    w.record({Cell::number(2), Cell::text(""), Cell::text("\\N"), Cell::text("\"\""),
              Cell::text("line1\r\nline2"), Cell::number(std::nan("")), Cell::number(-kTwoTo53),
              Cell::number(1), Cell::date(kFirstDay), Cell::date(45000), Cell::time(0.99999999999),
              Cell::null(), Cell::null()});
    w.filler(0x80, 6);
    w.record({Cell::number(3), Cell::text("ctl\x01\x1f\x7f"), Cell::text("tab\there"),
              Cell::text("J\x81rgen \x9B"), Cell::text("~tilde~"), Cell::number(kInf),
              Cell::number(0), Cell::number(0.5), Cell::date(kLastDay), Cell::date(1e9),
              Cell::time(0), Cell::time(0.25), Cell::null()});
    w.record({Cell::number(4), Cell::null(), Cell::null(), Cell::null(), Cell::null(),
              Cell::number(-0.0), Cell::null(), Cell::null(), Cell::null(), Cell::null(),
              Cell::null(), Cell::time(-0.25), Cell::null()});
    w.record({Cell::number(5), Cell::text("x"), Cell::text("'single'"), Cell::text("ok"),
              Cell::text(""), Cell::number(-kInf), Cell::number(-1), Cell::null(),
              Cell::date(45000), Cell::null(), Cell::time(0.75), Cell::null(), Cell::null()});
    return w;
}

SmdWriter threeColumns() {
    SmdWriter w;
    w.column("id", format::kTypeNumber, 8)
        .column("label", format::kTypeText, 16)
        .column("day", format::kTypeDate, 10);
    return w;
}

std::vector<uint8_t> damaged() {
    SmdWriter w = threeColumns();
    for (int i = 1; i <= 7; ++i) {
        w.record({Cell::number(i), Cell::text("row~" + std::to_string(i)), Cell::date(40000 + i)});
    }
    std::vector<uint8_t> bytes = w.build();
    // Inside the 5th record's text: its id is there, its text cut, its date gone.
    bytes.resize(w.recordPositions()[4] + 3 + 8 + 3);
    return bytes;
}

SmdWriter many() {
    SmdWriter w = threeColumns();
    for (int i = 1; i <= 1000; ++i) {
        w.record({Cell::number(i), Cell::text("row~" + std::to_string(i)), Cell::date(40000 + i)});
    }
    return w;
}

SmdWriter longTable() {
    SmdWriter w;
    w.column("id", format::kTypeNumber, 8)
        .column("label", format::kTypeText, 20)
        .column("day", format::kTypeDate, 10)
        .column("at", format::kTypeTime, 8)
        .column("share", format::kTypeNumber, 8);
    for (int i = 0; i < 6000; ++i) {
        auto maybe = [i](int every, const Cell& c) {
            return i % every == every - 1 ? Cell::null() : c;
        };
        w.record({maybe(7, Cell::number(i)), maybe(5, Cell::text("r" + std::to_string(i))),
                  maybe(11, Cell::date(30000 + i)), maybe(13, Cell::time(i / 6000.0)),
                  maybe(3, Cell::number(i / 8.0))});
    }
    return w;
}

bool save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: smd_query_fixtures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok =
        save(dir + "/hostile.smd", hostile().build()) && save(dir + "/damaged.smd", damaged()) &&
        save(dir + "/many.smd", many().build()) && save(dir + "/long.smd", longTable().build()) &&
        save(dir + "/empty.smd", threeColumns().build());
    return ok ? 0 : 1;
}
