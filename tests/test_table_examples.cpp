// SPDX-License-Identifier: MIT
// The library against what the filter delivers: on every example table and
// on fixtures of every shape, the columns and cells are those that the
// filter hands a host (through the test host), its texts converted from the
// code page. Also the C example list_table.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bench/tables.h"
#include "support/document.h"
#include "support/programs.h"
#include "support/smd_writer.h"
#include "support/tables.h"
#include "table_test_support.h"

namespace {

using namespace smdtabletest;
using smdtest::env;
using smdtest::TempDir;

// bytes from the code page to UTF-8 as plainly as iconv does it, each byte
// that does not convert becoming U+FFFD.
std::string converted(const std::string& bytes, const std::string& encoding) {
    // iconv_open takes the target encoding before the source one, and reports failure as the value
    // -1 cast to iconv_t, not as null.
    iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
    std::string out;
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    // Eight bytes hold at least one whole UTF-8 character, so a round always moves on. Longer
    // input fills the buffer, iconv stops with E2BIG, and the loop carries on from where in now
    // points.
    char buf[8];
    while (inLeft > 0) {
        char* o = buf;
        size_t outLeft = sizeof buf;
        const size_t before = inLeft;
        const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
        out.append(buf, static_cast<size_t>(o - buf));
        // A byte counts as bad once a call fails without consuming anything, because then it
        // stands first in the input. For "A\xFFB" read as UTF-8, the first call converts A and
        // fails with inLeft 2 against before 3, so nothing is replaced yet. The second call
        // consumes nothing, so U+FFFD is written and one byte skipped. The third converts B. A
        // full buffer (E2BIG) is never a bad byte.
        if (r == static_cast<size_t>(-1) && errno != E2BIG && inLeft == before) {
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

// One column as the filter described it, and the cells of each record.
struct Delivered {
    // The three column vectors run in parallel: index i is the same column in each, in the order
    // the filter described them.
    std::vector<std::string> names;
    std::vector<uint16_t> cellKinds;
    std::vector<int32_t> displayWidths;
    std::vector<std::vector<smdtest::OutputEvent>> records;  // the cells of value columns
};

// Runs the filter over the whole file, then sorts its recorded events: a column description adds a
// column, a cell value joins the current record, and a record-end mark closes that record. Cells
// with no record-end mark after them are dropped.
Delivered deliveredBy(const std::string& path) {
    const std::string bytes = smdtest::readFile(path);
    smdtest::Document doc(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    doc.run();
    Delivered d;
    std::vector<smdtest::OutputEvent> cells;
    for (const smdtest::OutputEvent& e : doc.events()) {
        if (e.id == SO_COLUMN_DESC) {
            // The name sits in an array of fixed size. Bounding the length by that size keeps the
            // read inside it even when the name fills it with no terminator.
            d.names.emplace_back(e.desc.name, strnlen(e.desc.name, sizeof e.desc.name));
            d.cellKinds.push_back(e.desc.cellKind);
            d.displayWidths.push_back(e.desc.displayWidth);
        } else if (e.id == SO_CELL_VALUE) {
            cells.push_back(e);
        } else if (e.id == SO_END_MARK && e.a == EM_RECORD_END) {
            d.records.push_back(std::move(cells));
            // A moved-from vector has an unspecified content, so it is emptied explicitly before
            // the next record's cells go in.
            cells.clear();
        }
    }
    return d;
}

// The filter's raw 8-byte kind covers three of the library's kinds, so it cannot be mapped to one.
// It becomes -1, which the caller treats as "number, date or time".
int kindOf(uint16_t cellKind) {
    return cellKind == COLUMN_KIND_TEXT   ? SMDTABLE_KIND_TEXT
           : cellKind == COLUMN_KIND_RAW8 ? -1  // number, date or time
                                          : SMDTABLE_KIND_NONE;
}

// Reads the file twice, once through the filter in the test host and once through the library, and
// walks both results in step. It returns void because the ASSERT macros leave a function with a
// plain return.
void expectWhatTheFilterDelivers(const std::string& path, const std::string& encoding) {
    SCOPED_TRACE(path + " in " + encoding);
    const Delivered filter = deliveredBy(path);
    const smdtable_options o = optionsWith(encoding.c_str());
    TablePtr t = openTable(path, &o);
    const int n = smdtable_column_count(t.get());
    // The loops below index the filter's vectors with the library's column number, so differing
    // counts must end the check here.
    ASSERT_EQ(size_t(n), filter.names.size()) << smdtable_errmsg(t.get());
    for (int i = 0; i < n; ++i) {
        const smdtable_column_info* c = smdtable_column(t.get(), i);
        EXPECT_EQ(c->name, converted(filter.names[size_t(i)], encoding));
        const int kind = kindOf(filter.cellKinds[size_t(i)]);
        if (kind < 0) {
            EXPECT_TRUE(c->kind == SMDTABLE_KIND_NUMBER || c->kind == SMDTABLE_KIND_DATE ||
                        c->kind == SMDTABLE_KIND_TIME)
                << c->name;
        } else {
            EXPECT_EQ(c->kind, kind) << c->name;
        }
        EXPECT_EQ(c->display_width, filter.displayWidths[size_t(i)]) << c->name;
    }
    size_t r = 0;
    for (; smdtable_next(t.get()) == SMDTABLE_ROW; ++r) {
        // Catches a library that gives more rows than the filter, before the index is used. Fewer
        // rows show up in the count compared after the loop.
        ASSERT_LT(r, filter.records.size());
        const std::vector<smdtest::OutputEvent>& cells = filter.records[r];
        size_t next = 0;  // the filter's next cell: one per column of a value kind
        for (int i = 0; i < n; ++i) {
            const int type = smdtable_cell_type(t.get(), i);
            // The filter hands over no cell for a column of no value kind, so next stays put here.
            // With kinds text, none, raw, cell 0 belongs to column 0 and cell 1 to column 2.
            if (kindOf(filter.cellKinds[size_t(i)]) == SMDTABLE_KIND_NONE) {
                EXPECT_EQ(type, SMDTABLE_CELL_NULL) << r << "," << i;
                continue;
            }
            ASSERT_LT(next, cells.size()) << r << "," << i;
            const smdtest::OutputEvent& cell = cells[next++];
            if (cell.isNull) {
                EXPECT_EQ(type, SMDTABLE_CELL_NULL) << r << "," << i;
            } else if (type == SMDTABLE_CELL_TEXT) {
                EXPECT_EQ(smdtable_cell_text(t.get(), i, nullptr), converted(cell.text, encoding))
                    << r << "," << i;
            } else {
                // A value that is neither null nor text carries the same code as its column's
                // kind. Its eight raw bytes must then match the filter's exactly, so no rounding
                // or formatting can hide a difference.
                ASSERT_EQ(type, smdtable_column(t.get(), i)->kind) << r << "," << i;
                ASSERT_EQ(cell.raw.size(), 8u);
                EXPECT_EQ(std::memcmp(smdtable_cell_raw(t.get(), i), cell.raw.data(), 8), 0);
            }
        }
        // Cells left over would mean that the filter delivered values for which the library showed
        // no column.
        EXPECT_EQ(next, cells.size()) << r;
    }
    EXPECT_EQ(r, filter.records.size());
}

std::vector<std::string> tables(const TempDir& dir) {
    return {env("SMD_SOURCE_DIR") + "/examples/customers.smd",
            env("SMD_SOURCE_DIR") + "/examples/parts_fixed.smd",
            dir.put("mixed.smd", smdtest::mixedTable()),
            dir.put("fixed.smd", smdbench::mixedTable(300)),
            dir.put("texts.smd", smdbench::textsTable(200)),
            dir.put("numbers.smd", smdbench::numbersTable(300))};
}

TEST(TableExamples, ColumnsAndCellsAreThoseTheFilterDelivers) {
    TempDir dir;
    for (const std::string& path : tables(dir)) {
        // The same bytes are read under two single-byte code pages and under UTF-8, where a byte
        // of 0x80 or more is valid only within a proper sequence.
        for (const char* encoding : {"cp437", "cp850", "UTF-8"}) {
            expectWhatTheFilterDelivers(path, encoding);
        }
    }
}

TEST(TableExamples, ListTablePrintsTheCustomerTable) {
    const std::string program = env("LIST_TABLE_PATH");
    ASSERT_FALSE(program.empty());
    const smdtest::Outcome r =
        smdtest::runProgram(program, {env("SMD_SOURCE_DIR") + "/examples/customers.smd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Seven columns make six tabs per record, and a cell without a value leaves nothing between
    // them, so record 7 is its id and six tabs. Text is printed as it is: the line break inside
    // record 6's note splits that record over two lines.
    EXPECT_EQ(
        r.out,
        "id\tname\tcity\tbalance\tjoined\tcall_at\tnote\n"
        "1\tAda Lovelace\tLondon\t1250.5\t1998-03-14\t09:30:00\tprefers mail\n"
        "2\tJürgen Müller\tMünchen\t-42.25\t2001-11-02\t14:05:30\t\n"
        "3\tFrançoise Café\t\t0\t1987-06-30\t\tsays \"hi\", often\n"
        "4\tGrace Hopper\tArlington\t\t\t23:59:59\t\n"
        "5\tStraßenbahn AG\tZürich\t1e+21\t2024-02-29\t00:00:00\tbalance    in exponent form\n"
        "6\tTiny Amounts Ltd\tOslo\t1e-06\t1900-01-01\t12:00:00\tline one\nline two\n"
        "7\t\t\t\t\t\t\n");

    TempDir dir;
    // The header's count is set to 3 over a table holding 2 records. The mismatch yields a warning
    // on standard error and exit status 1.
    std::vector<uint8_t> cut = smdtest::mixedTable().recordCount(3).build();
    const std::string file = dir.put("cut.smd", cut);
    const smdtest::Outcome bad = smdtest::runProgram(program, {file});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "list_table: " + file +
                           ": warning: the header declares 3 records, but the file holds 2\n");
    const smdtest::Outcome missing = smdtest::runProgram(program, {dir / "none.smd"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "list_table: " + (dir / "none.smd") + ": No such file or directory\n");
}

}  // namespace
