#include "formats/formats.h"

#include <set>

namespace smdcat {

namespace {

constexpr FormatEntry kFormats[] = {
    {Format::Table, "table", "txt", &detail::makeTableSink},
    {Format::Csv, "csv", "csv", &detail::makeCsvSink},
    {Format::Tsv, "tsv", "tsv", &detail::makeTsvSink},
    {Format::Json, "json", "json",
     [](OutputBuffer& out, const FormatOptions& o) { return detail::makeJsonSink(out, o, false); }},
    {Format::Ndjson, "ndjson", "ndjson",
     [](OutputBuffer& out, const FormatOptions& o) { return detail::makeJsonSink(out, o, true); }},
    {Format::Sql, "sql", "sql",
     [](OutputBuffer& out, const FormatOptions& o) { return makeSqlSink(out, o.sql, o.raw); }},
};

}  // namespace

std::span<const FormatEntry> formats() { return kFormats; }

const FormatEntry& formatEntry(Format f) {
    for (const FormatEntry& e : kFormats) {
        if (e.format == f) return e;
    }
    return kFormats[0];
}

std::optional<Format> parseFormat(std::string_view name) {
    for (const FormatEntry& e : kFormats) {
        if (e.name == name) return e.format;
    }
    return std::nullopt;
}

std::vector<std::string> uniqueColumnNames(std::span<const Column> columns) {
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const Column& c : columns) taken.insert(c.name);
    std::set<std::string> used;
    for (size_t i = 0; i < columns.size(); ++i) {
        std::string base =
            columns[i].name.empty() ? "column_" + std::to_string(i + 1) : columns[i].name;
        std::string name = base;
        for (int n = 2;
             used.count(name) != 0 || (name != columns[i].name && taken.count(name) != 0); ++n) {
            name = base + "_" + std::to_string(n);
        }
        used.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace smdcat
