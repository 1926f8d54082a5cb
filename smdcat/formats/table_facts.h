// SPDX-License-Identifier: MIT
// What --schema and --info write of a file: its columns as a table of
// their own, through the chosen format's sink, and the header's facts with
// the count of records present, as "key: value" lines or JSON.
#pragma once

#include <vector>

#include "formats/formats.h"
#include "formats/output_buffer.h"
#include "formats/sink.h"
#include "run/input.h"

namespace smdcat {

// --schema: one row per column (position, name, kind, width, display width).
void writeSchema(TableSink& sink, const TableInfo& info, const std::vector<Column>& columns);

// --info: reads every record to count them, then writes the facts; the
// file's status.
int writeInfo(OutputBuffer& out, const Input& in, Format format, const TableInfo& info);

}  // namespace smdcat
