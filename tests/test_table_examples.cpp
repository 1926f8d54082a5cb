// The library against what smdcat shows today: on every example table and
// on fixtures of every shape, the columns and cells equal those of smdcat's
// push reader, and written as CSV they are smdcat's --format csv output byte
// for byte. Also the C example list_table.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bench/tables.h"
#include "smdcat/document_reader.h"
#include "smdcat/header_probe.h"
#include "smdcat/loader.h"
#include "smdcat/posix_block_file.h"
#include "smdcat/values.h"
#include "support/programs.h"
#include "support/smd_writer.h"
#include "support/tables.h"
#include "table_test_support.h"

namespace {

using namespace smdtabletest;
using smdtest::env;
using smdtest::TempDir;

// A cell as smdcat's reader hands it over, kept.
struct PushCell {
    smdcat::CellType type;
    std::string text;
    std::array<uint8_t, 8> raw;
};

class KeepingSink final : public smdcat::TableSink {
  public:
    void begin(const smdcat::TableInfo&, std::span<const smdcat::Column> columns) override {
        columns_.assign(columns.begin(), columns.end());
    }
    void row(std::span<const smdcat::Cell> cells) override {
        std::vector<PushCell> row;
        for (const smdcat::Cell& c : cells) row.push_back({c.type, std::string(c.text), c.raw});
        rows_.push_back(std::move(row));
    }
    void end() override {}
    std::vector<smdcat::Column> columns_;
    std::vector<std::vector<PushCell>> rows_;
};

KeepingSink pushRead(const std::string& path, const std::string& encoding) {
    std::string error;
    auto filter = smdcat::Filter::load(env("SMD_FILTER_PATH"), &error);
    auto decoder = smdcat::values::TextDecoder::create(encoding, &error);
    smdcat::BlockFilePtr file(smdcat::PosixBlockFile::openPath(path.c_str(), &error));
    EXPECT_TRUE(filter && decoder && file) << error;
    const smdcat::Probe probe = smdcat::probeHeader(*file);
    smdcat::DocumentReader reader(*filter, *decoder);
    KeepingSink sink;
    reader.read(file->handle(), probe.facts.descriptors, sink, {}, {});
    return sink;
}

smdcat::ColumnKind kindOf(int kind) {
    switch (kind) {
        case SMDTABLE_KIND_TEXT:
            return smdcat::ColumnKind::Text;
        case SMDTABLE_KIND_NUMBER:
            return smdcat::ColumnKind::Number;
        case SMDTABLE_KIND_DATE:
            return smdcat::ColumnKind::Date;
        case SMDTABLE_KIND_TIME:
            return smdcat::ColumnKind::Time;
    }
    return smdcat::ColumnKind::None;
}

void expectSameAsPush(const std::string& path, const std::string& encoding) {
    SCOPED_TRACE(path + " in " + encoding);
    const KeepingSink push = pushRead(path, encoding);
    const smdtable_options o = optionsWith(encoding.c_str());
    TablePtr t = openTable(path, &o);
    const int n = smdtable_column_count(t.get());
    ASSERT_EQ(size_t(n), push.columns_.size()) << smdtable_errmsg(t.get());
    for (int i = 0; i < n; ++i) {
        const smdtable_column_info* c = smdtable_column(t.get(), i);
        const smdcat::Column& p = push.columns_[size_t(i)];
        EXPECT_EQ(c->name, p.name);
        EXPECT_EQ(kindOf(c->kind), p.kind) << p.name;
        EXPECT_EQ(c->width, p.width) << p.name;
        EXPECT_EQ(c->display_width, p.displayWidth) << p.name;
        EXPECT_EQ(c->field_type, p.fieldType) << p.name;
    }
    size_t r = 0;
    for (; smdtable_next(t.get()) == SMDTABLE_ROW; ++r) {
        ASSERT_LT(r, push.rows_.size());
        for (int i = 0; i < n; ++i) {
            const PushCell& p = push.rows_[r][size_t(i)];
            const int type = smdtable_cell_type(t.get(), i);
            switch (p.type) {
                case smdcat::CellType::Null:
                    EXPECT_EQ(type, SMDTABLE_CELL_NULL) << r << "," << i;
                    break;
                case smdcat::CellType::Text:
                    ASSERT_EQ(type, SMDTABLE_CELL_TEXT) << r << "," << i;
                    EXPECT_EQ(smdtable_cell_text(t.get(), i, nullptr), p.text) << r << "," << i;
                    break;
                case smdcat::CellType::Raw8:
                    ASSERT_EQ(type, smdtable_column(t.get(), i)->kind) << r << "," << i;
                    EXPECT_EQ(std::memcmp(smdtable_cell_raw(t.get(), i), p.raw.data(), 8), 0);
                    break;
            }
        }
    }
    EXPECT_EQ(r, push.rows_.size());
}

// The library's rows written as smdcat writes CSV.
std::string csvOf(const std::string& path, bool raw) {
    const smdtable_options o = optionsWith(nullptr, raw ? 1 : 0);
    TablePtr t = openTable(path, &o);
    auto field = [](std::string_view s) {
        if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
        std::string q = "\"";
        for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    std::string out;
    const int n = smdtable_column_count(t.get());
    for (int i = 0; i < n; ++i)
        out += (i > 0 ? "," : "") + field(smdtable_column(t.get(), i)->name);
    out += "\n";
    while (smdtable_next(t.get()) == SMDTABLE_ROW) {
        for (int i = 0; i < n; ++i) {
            if (i > 0) out += ",";
            if (smdtable_cell_type(t.get(), i) == SMDTABLE_CELL_TEXT) {
                out += field(smdtable_cell_text(t.get(), i, nullptr));
            } else if (const unsigned char* bytes = smdtable_cell_raw(t.get(), i)) {
                smdcat::Cell c;
                std::memcpy(c.raw.data(), bytes, 8);
                char buf[smdcat::values::kMaxValueChars];
                smdcat::values::RawText how;
                out.append(buf, smdcat::values::formatRawCell(
                                    c, kindOf(smdtable_column(t.get(), i)->kind),
                                    smdtable_info(t.get())->date_origin, raw, buf, &how));
            }
        }
        out += "\n";
    }
    return out;
}

std::vector<std::string> tables(const TempDir& dir) {
    return {env("SMD_SOURCE_DIR") + "/examples/customers.smd",
            env("SMD_SOURCE_DIR") + "/examples/parts_fixed.smd",
            dir.put("mixed.smd", smdtest::mixedTable()),
            dir.put("fixed.smd", smdbench::mixedTable(300)),
            dir.put("texts.smd", smdbench::textsTable(200)),
            dir.put("numbers.smd", smdbench::numbersTable(300))};
}

TEST(TableExamples, ColumnsAndCellsAreThoseOfSmdcatsReader) {
    TempDir dir;
    for (const std::string& path : tables(dir)) {
        for (const char* encoding : {"cp437", "cp850", "UTF-8"}) expectSameAsPush(path, encoding);
    }
}

TEST(TableExamples, WrittenAsCsvTheyAreSmdcatsCsv) {
    TempDir dir;
    for (const std::string& path : tables(dir)) {
        const smdtest::Outcome csv = smdtest::runSmdcat({"--format", "csv", path});
        ASSERT_EQ(csv.status, 0) << csv.err;
        EXPECT_EQ(csvOf(path, false), csv.out) << path;
        EXPECT_EQ(csvOf(path, true), smdtest::runSmdcat({"--format", "csv", "--raw", path}).out)
            << path;
    }
}

TEST(TableExamples, ListTablePrintsTheCustomerTable) {
    const std::string program = env("LIST_TABLE_PATH");
    ASSERT_FALSE(program.empty());
    const smdtest::Outcome r =
        smdtest::runProgram(program, {env("SMD_SOURCE_DIR") + "/examples/customers.smd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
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
