// SPDX-License-Identifier: MIT
// Opening a table file for the modules, and the messages they give.
#pragma once

#include <smdtable.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "column_types.h"
#include "sqlite_api.h"

namespace smdsqlite {

// "smd: FILE: what", the form of every message about a file.
std::string fileMessage(const std::string& file, const std::string& what);

// Opens args.file; on failure nullptr and the message in *error.
smdtable* openTable(const TableArgs& args, std::string* error);

// The warnings of an ended reading in one sentence ("" when none).
std::string warningsOf(smdtable* table);

// Replaces the table's error message (zErrMsg) by text.
void setError(sqlite3_vtab* vtab, const std::string& text);

}  // namespace smdsqlite
