// SPDX-License-Identifier: MIT
#include "formats/table_facts.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "formats/values.h"

namespace smdcat {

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

// One fact of --info: a text or a count.
struct Fact {
    std::string_view key;
    std::string text;
    std::optional<uint64_t> count;
};

// --info's facts as lines "key: value".
std::string infoLines(const std::vector<Fact>& facts, bool first) {
    std::string s = first ? "" : "\n";
    for (const Fact& f : facts) {
        const std::string value = f.count ? fmt::format("{}", *f.count) : f.text;
        fmt::format_to(std::back_inserter(s), "{}: {}\n", f.key, values::visible(value));
    }
    return s;
}

// --info's facts as one JSON object, counts as numbers; on a line of its own
// (ndjson, or the whole document), or as a member of the document of
// several files.
std::string infoObject(const std::vector<Fact>& facts, const TableInfo& info) {
    std::string s;
    if (!info.memberKey.empty()) {
        s += info.firstInStream ? "\n" : ",\n";
        appendJsonString(s, info.memberKey);
        s += ':';
    }
    s += '{';
    for (const Fact& f : facts) {
        if (s.back() != '{') s += ',';
        appendJsonString(s, f.key);
        s += ':';
        if (f.count) {
            fmt::format_to(std::back_inserter(s), "{}", *f.count);
        } else {
            appendJsonString(s, values::visible(f.text));
        }
    }
    s += '}';
    if (info.memberKey.empty()) s += '\n';
    return s;
}

}  // namespace

int writeInfo(OutputBuffer& out, const Input& in, Format format, const TableInfo& info) {
    uint64_t records = 0;
    int end;
    while ((end = smdtable_next(in.table.get())) == SMDTABLE_ROW) ++records;
    const smdtable_file_info& h = *smdtable_info(in.table.get());
    // The file name as the messages show it: valid UTF-8 in every format.
    const std::vector<Fact> facts = {
        {"file", values::visible(in.name), {}},
        {"format", h.format_name, {}},
        {"records declared", {}, h.records_declared},
        {"records present", {}, records},
        {"fields", {}, static_cast<uint64_t>(std::max(h.fields, 0))},
        {"layout", h.fixed_width != 0 ? "fixed width" : "variable width", {}},
        {"data start", {}, h.data_start},
        {"file size", {}, h.file_size},
        {"filter build", h.filter_build, {}},
        {"filter file id", {}, h.filter_file_id},
    };
    const bool json = format == Format::Json || format == Format::Ndjson;
    out.write(json ? infoObject(facts, info) : infoLines(facts, info.firstInStream));
    return report(in, end);
}

}  // namespace smdcat
