// SPDX-License-Identifier: MIT
// Writes the hostile tables that the browser tests open beside the examples,
// with our own writer:  smdview_fixtures DIR
//   damaged.smd      declares more records than it holds, the last one cut
//   cut.smd          ends inside the block chain
//   wide.smd         50 fields of every kind
//   cp850.smd, cp1251.smd, latin1.smd, utf8.smd   text in other code pages
//   control.smd      control bytes, escapes and separators in text
//   not a table.smd  too short for a header (and a name with spaces)
// and, for the benchmark:  smdview_fixtures --wide FILE ROWS
//   ROWS records of 50 fields (texts, numbers, dates, times)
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

// Returns true only when every byte was written and the close succeeded. Only a failed open prints
// a reason; a short write or failed close shows up just in the return value.
bool save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// The sound six-record table that damaged() and cut() each build afresh and then spoil.
SmdWriter people() {
    SmdWriter w;
    w.column("id", format::kTypeNumber, 8)
        .column("name", format::kTypeText, 20)
        .column("born", format::kTypeDate, 10);
    for (int i = 0; i < 6; ++i) {
        w.record({Cell::number(i + 1), Cell::text("person~" + std::to_string(i + 1)),
                  Cell::date(30000 + i * 400)});
    }
    return w;
}

std::vector<uint8_t> damaged() {
    SmdWriter w = people();
    // Claims nine records where people() added six, and has to be set before build() produces the
    // bytes.
    w.recordCount(9);
    std::vector<uint8_t> bytes = w.build();
    bytes.resize(bytes.size() - 5);  // into the last record
    return bytes;
}

std::vector<uint8_t> cut() {
    SmdWriter w = people();
    std::vector<uint8_t> bytes = w.build();
    const std::vector<uint32_t> blocks = w.blockOffsets();
    // Indexing is unchecked, so people() must keep enough columns and records to give at least
    // four blocks.
    bytes.resize(blocks[3] + 2);  // inside the fourth block's header
    return bytes;
}

// Cell values depend only on row and column, so repeated runs ask the writer for the same table.
std::vector<uint8_t> wide(int rows = 30) {
    SmdWriter w;
    // The order here must match the switch below, which also picks by c % 5: 1 is a number, 2 a
    // date, 3 a time, and 0 and 4 fall to the text default.
    static constexpr uint8_t kTypes[] = {format::kTypeText, format::kTypeNumber, format::kTypeDate,
                                         format::kTypeTime, format::kTypeTextCapped};
    for (int c = 0; c < 50; ++c) {
        const uint8_t type = kTypes[c % 5];
        w.column("field_" + std::to_string(c + 1), type, type == format::kTypeText ? 12 : 8);
    }
    for (int r = 0; r < rows; ++r) {
        std::vector<Cell> cells;
        for (int c = 0; c < 50; ++c) {
            // Nulls run diagonally, so they reach every column type: row 0 has them at c = 0, 11,
            // 22, 33 and 44, row 1 at 10, 21, 32 and 43.
            if ((r + c) % 11 == 0) {
                cells.push_back(Cell::null());
                continue;
            }
            switch (c % 5) {
                case 1:
                    cells.push_back(Cell::number(r * 100.25 - c));
                    break;
                case 2:
                    cells.push_back(Cell::date(40000 + r * 17 + c));
                    break;
                case 3:
                    // A time is a fraction of a day, and the remainder keeps it below 1. Row 1,
                    // column 3 gives 40 / 86400, which is 40 seconds past midnight.
                    cells.push_back(Cell::time(((r * 37 + c) % 86400) / 86400.0));
                    break;
                default:
                    // Rows 3, 10, 17 and so on get empty texts, a separate case from the null
                    // cells above.
                    cells.push_back(Cell::text(
                        r % 7 == 3 ? "" : "r" + std::to_string(r) + "c" + std::to_string(c)));
            }
        }
        w.record(std::move(cells));
    }
    return w.build();
}

// Two text columns in a code page's bytes.
std::vector<uint8_t> coded(const std::vector<std::string>& names,
                           const std::vector<std::vector<std::string>>& rows) {
    // Names and texts go to the writer byte for byte, with no conversion and no code page set
    // here. Each row should have one text per name.
    SmdWriter w;
    for (const std::string& n : names) w.column(n, format::kTypeText, 30);
    for (const auto& row : rows) {
        std::vector<Cell> cells;
        for (const std::string& t : row) cells.push_back(Cell::text(t));
        w.record(std::move(cells));
    }
    return w.build();
}

std::vector<uint8_t> control() {
    SmdWriter w;
    w.column("text", format::kTypeText, 40).column("n", format::kTypeNumber, 8);
    const std::vector<std::string> texts = {
        "bell\x07 and escape\x1B[31mred",         "tab\there, cr\rlf\nend",
        "unit\x1F record\x1E separators",         "del\x7F and \x01 start",
        "quotes \" ' and , commas; \\ backslash", "\\.",
    };
    double n = 0.5;
    // n is multiplied before it is stored, so the numbers alternate in sign: -1.5, 4.5, -13.5, up
    // to 364.5 for the sixth text.
    for (const std::string& t : texts) w.record({Cell::text(t), Cell::number(n *= -3)});
    // The largest finite double, followed by the smallest positive one, to test number formatting
    // at both ends.
    w.record({Cell::text("huge"), Cell::number(1.7976931348623157e308)});
    w.record({Cell::text("tiny"), Cell::number(5e-324)});
    return w.build();
}

}  // namespace

// Exits with 0 on success, 1 when a file could not be saved and 2 for bad arguments.
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--wide") {
        const long rows = std::strtol(argv[3], nullptr, 10);
        // Checked while still a long, so the cast to int below cannot lose anything.
        if (rows < 0 || rows > 65535) {
            std::fprintf(stderr, "smdview_fixtures: ROWS must be 0 to 65535\n");
            return 2;
        }
        return save(argv[2], wide(static_cast<int>(rows))) ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: smdview_fixtures DIR\n");
        return 2;
    }
    // The directory must already exist, as fopen does not create it.
    const std::string dir = std::string(argv[1]) + "/";
    // The chain stops at the first failed save, leaving later files unwritten. Some literals are
    // split because a hex escape takes in every hex digit after it: "\xe1" followed directly by e
    // would be read as one escape.
    const bool ok =
        save(dir + "damaged.smd", damaged()) && save(dir + "cut.smd", cut()) &&
        save(dir + "wide.smd", wide()) &&
        save(dir + "cp850.smd", coded({"Gr\x94\xe1"
                                       "e",
                                       "Stadt"},
                                      {{"gro\xe1", "K\x94ln"},
                                       {"\x9a"
                                        "ber",
                                        "M\x81nchen"}})) &&
        save(dir + "cp1251.smd", coded({"\xc8\xec\xff", "\xc3\xee\xf0\xee\xe4"},
                                       {{"\xcf\xf0\xe8\xe2\xe5\xf2", "\xcc\xee\xf1\xea\xe2\xe0"},
                                        {"\xec\xe8\xf0", "\xca\xe8\xe5\xe2"}})) &&
        save(dir + "latin1.smd", coded({"caf\xe9", "c1"}, {{"na\xefve", "x\x85y\x9f"}})) &&
        save(dir + "utf8.smd", coded({"na\xc3\xafve", "bad"},
                                     {{"\xe2\x82\xac 5", "cut \xe2\x82"},
                                      {"\xf0\x9f\x99\x82", "lone \x80 and \xed\xa0\x80"}})) &&
        save(dir + "control.smd", control()) &&
        save(dir + "not a table.smd", std::vector<uint8_t>(100, 'x'));
    return ok ? 0 : 1;
}
