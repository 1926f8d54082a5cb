// SPDX-License-Identifier: MIT
#include "formats/formats.h"

#include "names.h"

namespace smdcat {

namespace {

// Ties each format to its name, extension and sink factory in one table, which the lookups below
// scan in order. The lambdas capture nothing, so they convert to the plain function pointer in
// FormatEntry; json and ndjson share makeJsonSink and differ only in its last argument.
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
    // A value without a row gets the first one, table, so the returned reference is valid for any
    // Format.
    return kFormats[0];
}

std::optional<Format> parseFormat(std::string_view name) {
    for (const FormatEntry& e : kFormats) {
        // The match is exact, case included: "csv" gives Format::Csv, "CSV" gives nullopt.
        if (e.name == name) return e.format;
    }
    return std::nullopt;
}

std::vector<std::string> uniqueColumnNames(std::span<const Column> columns) {
    std::vector<std::string> names;
    names.reserve(columns.size());
    for (const Column& c : columns) names.push_back(c.name);
    return smdquery::uniqueNames(names, false);
}

}  // namespace smdcat
