// What --schema and --info write of a file: its columns as a table of
// their own, through the chosen format's sink, and the header's facts with
// the count of records present, as "key: value" lines or JSON.
#pragma once

#include <vector>

#include "formats.h"
#include "input.h"
#include "output_buffer.h"
#include "sink.h"

namespace smdcat {

// --schema: one row per column (position, name, kind, width, display width).
void writeSchema(TableSink& sink, const TableInfo& info, const std::vector<Column>& columns);

// --info: reads every record to count them, then writes the facts; the
// file's status.
int writeInfo(OutputBuffer& out, const Input& in, Format format, const TableInfo& info);

}  // namespace smdcat
