// SPDX-License-Identifier: MIT
// The text output formats, each a TableSink writing to an OutputBuffer.
// One file per format: format_csv.cpp (csv, tsv), format_json.cpp (json,
// ndjson), format_table.cpp (table), format_sql.cpp (sql).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format_sql.h"
#include "formats/output_buffer.h"
#include "formats/sink.h"

namespace smdcat {

enum class Format { Table, Csv, Tsv, Json, Ndjson, Sql };

struct FormatOptions {
    bool header = true;    // csv, tsv, table: the row of column names; json: objects, not arrays
    std::string nullText;  // csv, tsv, table: what a null cell shows
    bool raw = false;      // 8-byte cells as 16 hex digits
    SqlOptions sql;        // sql: dialect, table name, replace (also the --sqlite import's)
    size_t fitWidth = 0;   // table: the terminal's width that no line may pass; 0: no limit
};

// One output format: what --format calls it, the extension of its -o
// files, and the sink that writes it.
struct FormatEntry {
    Format format;
    std::string_view name;
    std::string_view extension;
    std::unique_ptr<TableSink> (*makeSink)(OutputBuffer& out, const FormatOptions& options);
};

// Every output format, once: the command line's choices, the help and the
// sinks are all taken from this list, in this order.
std::span<const FormatEntry> formats();
const FormatEntry& formatEntry(Format f);

std::optional<Format> parseFormat(std::string_view name);
inline std::string_view formatName(Format f) { return formatEntry(f).name; }
// The file name extension of -o output files.
inline std::string_view formatExtension(Format f) { return formatEntry(f).extension; }

inline std::unique_ptr<TableSink> makeSink(Format f, OutputBuffer& out,
                                           const FormatOptions& options) {
    return formatEntry(f).makeSink(out, options);
}

// A string as JSON text, quoted and escaped; s must be UTF-8.
void appendJsonString(std::string& out, std::string_view s);

// Column names made unique and non-empty, for formats that key by name: an
// empty name becomes column_N (N its 1-based position), a repeated one gets
// _2, _3, ... appended.
std::vector<std::string> uniqueColumnNames(std::span<const Column> columns);

namespace detail {
// A text as a CSV field: quoted when it holds a comma, a double quote, CR or
// LF, and also when it is empty, equal to the null text or the end marker
// \., so that none of them reads back as a null or as the end of the data.
void writeCsvText(OutputBuffer& out, std::string_view s, std::string_view nullText);
std::unique_ptr<TableSink> makeCsvSink(OutputBuffer& out, const FormatOptions& options);
std::unique_ptr<TableSink> makeTsvSink(OutputBuffer& out, const FormatOptions& options);
std::unique_ptr<TableSink> makeJsonSink(OutputBuffer& out, const FormatOptions& options,
                                        bool lines);
std::unique_ptr<TableSink> makeTableSink(OutputBuffer& out, const FormatOptions& options);
}  // namespace detail

}  // namespace smdcat
