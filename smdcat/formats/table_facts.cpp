// SPDX-License-Identifier: MIT
#include "formats/table_facts.h"

#include <algorithm>
#include <string>

#include "formats/values.h"

namespace smdcat {

// Presents facts about a file as small tables of their own, so that any output format can show
// them. writeSchema sends one row per column, numbered from 1, and reads no records. writeInfo
// first runs the reader to its end, because the number of records present is known only then, and
// afterwards sends its single row and returns the status.
void writeSchema(TableSink& sink, const TableInfo& info, const std::vector<Column>& columns) {
    static const Column kSchemaColumns[] = {
        {"position", ColumnKind::Number, 8, 8, 3},
        {"name", ColumnKind::Text, 22, 22, 1},
        {"kind", ColumnKind::Text, 6, 6, 1},
        {"width", ColumnKind::Number, 5, 5, 3},
        {"display_width", ColumnKind::Number, 13, 13, 3},
    };
    sink.begin(info, kSchemaColumns);
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        const Cell cells[] = {
            Cell::fromNumber(static_cast<double>(i + 1)),
            Cell::fromText(c.name),
            Cell::fromText(kindName(c.kind)),
            Cell::fromNumber(c.width),
            Cell::fromNumber(c.displayWidth),
        };
        sink.row(cells);
    }
    sink.end();
}

namespace {

// The order has to match that of the cells in writeInfo, because cells belong to columns by
// position alone.
const Column kInfoColumns[] = {
    {"file", ColumnKind::Text, 40, 40, 1},
    {"format", ColumnKind::Text, 14, 14, 1},
    {"records_declared", ColumnKind::Number, 16, 16, 3},
    {"records_present", ColumnKind::Number, 15, 15, 3},
    {"fields", ColumnKind::Number, 6, 6, 3},
    {"layout", ColumnKind::Text, 14, 14, 1},
    {"data_start", ColumnKind::Number, 10, 10, 3},
    {"file_size", ColumnKind::Number, 10, 10, 3},
    {"code_page", ColumnKind::Text, 9, 9, 1},
    {"code_page_source", ColumnKind::Text, 16, 16, 1},
    {"filter_build", ColumnKind::Text, 20, 20, 1},
    {"filter_file_id", ColumnKind::Number, 14, 14, 3},
};

}  // namespace

int writeInfo(TableSink& sink, const Input& in, const TableInfo& info) {
    uint64_t records = 0;
    // Keeps the code that stopped the loop for report at the end. The row is written whatever that
    // code is, with the records counted up to there.
    int end;
    while ((end = smdtable_next(in.table.get())) == SMDTABLE_ROW) ++records;
    smdtable* t = in.table.get();
    const smdtable_file_info& h = *smdtable_info(t);
    // A number cell is a double, so counts are exact up to 2^53.
    const auto count = [](uint64_t n) { return Cell::fromNumber(static_cast<double>(n)); };
    // The file name as the messages show it: valid UTF-8 in every format.
    const std::string file = values::visible(in.name);
    // A negative field count is raised to 0 first, as the cast would turn -1 into a huge number.
    // file is a named variable so that its text outlives the calls to the sink.
    const Cell cells[] = {
        Cell::fromText(file),
        Cell::fromText(h.format_name),
        count(h.records_declared),
        count(records),
        count(static_cast<uint64_t>(std::max(h.fields, 0))),
        Cell::fromText(h.fixed_width != 0 ? "fixed width" : "variable width"),
        count(h.data_start),
        count(h.file_size),
        Cell::fromText(smdtable_encoding(t)),
        Cell::fromText(smdtable_encoding_detected(t) == 1 ? "guess" : "given"),
        Cell::fromText(h.filter_build),
        count(h.filter_file_id),
    };
    sink.begin(info, kInfoColumns);
    sink.row(cells);
    sink.end();
    return report(in, end);
}

}  // namespace smdcat
