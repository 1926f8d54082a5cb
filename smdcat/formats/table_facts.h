// SPDX-License-Identifier: MIT
// What --schema and --info write of a file, through the chosen format's
// sink: its columns as a table of their own, and the header's facts with
// the count of records present as one row.
#pragma once

#include <vector>

#include "formats/formats.h"
#include "formats/output_buffer.h"
#include "formats/sink.h"
#include "run/input.h"

namespace smdcat {

// --schema: one row per column (position, name, kind, width, display width).
void writeSchema(TableSink& sink, const TableInfo& info, const std::vector<Column>& columns);

// --info: reads every record to count them, then writes one row: file,
// format, records_declared, records_present, fields, layout, data_start,
// file_size, code_page, code_page_source (given or guess), filter_build,
// filter_file_id. The file's status.
int writeInfo(TableSink& sink, const Input& in, const TableInfo& info);

}  // namespace smdcat
