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

#include "format_sql.h"
#include "output_buffer.h"
#include "sink.h"

namespace smdcat {

enum class Format { Table, Csv, Tsv, Json, Ndjson, Sql };

std::optional<Format> parseFormat(std::string_view name);
std::string_view formatName(Format f);
// The file name extension of -o output files.
std::string_view formatExtension(Format f);

struct FormatOptions {
    bool header = true;    // csv, tsv, table: the row of column names; json: objects, not arrays
    std::string nullText;  // csv, tsv, table: what a null cell shows
    bool raw = false;      // 8-byte cells as 16 hex digits
    SqlOptions sql;        // sql: dialect, table name, replace (also the --sqlite import's)
};

std::unique_ptr<TableSink> makeSink(Format f, OutputBuffer& out, const FormatOptions& options);

// Column names made unique and non-empty, for formats that key by name: an
// empty name becomes column_N (N its 1-based position), a repeated one gets
// _2, _3, ... appended.
std::vector<std::string> uniqueColumnNames(std::span<const Column> columns);

namespace detail {
std::unique_ptr<TableSink> makeCsvSink(OutputBuffer& out, const FormatOptions& options);
std::unique_ptr<TableSink> makeTsvSink(OutputBuffer& out, const FormatOptions& options);
std::unique_ptr<TableSink> makeJsonSink(OutputBuffer& out, const FormatOptions& options,
                                        bool lines);
std::unique_ptr<TableSink> makeTableSink(OutputBuffer& out, const FormatOptions& options);
}  // namespace detail

}  // namespace smdcat
