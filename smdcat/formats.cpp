/*
 * Maps the output formats to their names, file extensions and sinks, and makes column names unique
 * for formats that use them as keys. Names and extensions come from one table and sinks from the
 * switch in makeSink(), so a new format needs an entry in both.
 */
#include "formats.h"

#include <set>

namespace smdcat {

namespace {

struct FormatEntry {
    Format format;
    std::string_view name;
    std::string_view extension;
};

constexpr FormatEntry kFormats[] = {
    {Format::Table, "table", "txt"},      {Format::Csv, "csv", "csv"},
    {Format::Tsv, "tsv", "tsv"},          {Format::Json, "json", "json"},
    {Format::Ndjson, "ndjson", "ndjson"}, {Format::Sql, "sql", "sql"},
};

const FormatEntry& entry(Format f) {
    for (const FormatEntry& e : kFormats) {
        if (e.format == f) return e;
    }
    // The fallback for a value that has no entry. The table format has to stay first in kFormats
    // to agree with makeSink(), which falls back to it too.
    return kFormats[0];
}

}  // namespace

std::optional<Format> parseFormat(std::string_view name) {
    for (const FormatEntry& e : kFormats) {
        if (e.name == name) return e.format;
    }
    return std::nullopt;
}

std::string_view formatName(Format f) { return entry(f).name; }
std::string_view formatExtension(Format f) { return entry(f).extension; }

std::unique_ptr<TableSink> makeSink(Format f, OutputBuffer& out, const FormatOptions& options) {
    switch (f) {
        case Format::Csv:
            return detail::makeCsvSink(out, options);
        case Format::Tsv:
            return detail::makeTsvSink(out, options);
        case Format::Json:
            return detail::makeJsonSink(out, options, false);
        case Format::Ndjson:
            return detail::makeJsonSink(out, options, true);
        case Format::Sql:
            return makeSqlSink(out, options.sql, options.raw);
        case Format::Table:
            break;
    }
    return detail::makeTableSink(out, options);
}

std::vector<std::string> uniqueColumnNames(std::span<const Column> columns) {
    std::vector<std::string> names;
    std::set<std::string> taken;
    // All original names are collected beforehand, so that a made-up name cannot take one that a
    // later column bears: a, a, a_2 becomes a, a_3, a_2.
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
