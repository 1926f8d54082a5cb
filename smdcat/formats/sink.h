// SPDX-License-Identifier: MIT
// The table that smdcat makes of a file, and the sink interface through
// which every output format receives it: begin with the columns, one row of
// cells per record, end. The reading never knows which format it feeds, so a
// new output (a database import, SQL text) is one more TableSink.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "cell.h"
#include "column_types.h"
#include "smdtable.h"

namespace smdcat {

// What a column's cells hold: the table library's column kinds.
enum class ColumnKind : uint8_t {
    None = SMDTABLE_KIND_NONE,      // the filter delivers no cells; every cell is null
    Text = SMDTABLE_KIND_TEXT,      // UTF-8 text
    Number = SMDTABLE_KIND_NUMBER,  // a little-endian IEEE double
    Date = SMDTABLE_KIND_DATE,      // a whole day count from the date origin
    Time = SMDTABLE_KIND_TIME,      // a fraction of a day
};

// "text", "number", "date", "time" or "none".
inline std::string_view kindName(ColumnKind kind) {
    return smdtable_kind_name(static_cast<int>(kind));
}

struct Column {
    std::string name;  // UTF-8
    ColumnKind kind = ColumnKind::None;
    int32_t displayWidth = 0;  // the filter's display width, signed
    int32_t width = 0;         // the field width stored in the file
    uint8_t fieldType = 0;     // the field type stored in the file
};

// One cell of a row (query/cell.h). Text views stay valid only during
// TableSink::row.
using smdquery::Cell;
using smdquery::CellType;

struct TableInfo {
    std::string_view source;        // the input's name as messages show it
    std::string_view path;          // the input's name as the command line gave it
    std::string_view title;         // a heading for formats that show one (empty: none)
    uint32_t dateOrigin = 2415020;  // day number of day 0 of date columns
    bool firstInStream = true;      // false when another table went to the same output before
    // One table of several files (--table): no file before this one in the
    // stream commits (each was damaged), so this one makes the table too.
    bool tableUnmade = false;
    // The SQL types of the columns, one per column, when the destination
    // asked for them (Plan::wantsSqlTypes); empty otherwise.
    std::span<const smdquery::SqlType> sqlTypes;
    // One table of several files (--table): the columns of the file that
    // names the table's, and each of this file's columns' place among them
    // (empty: the file's own names are the table's).
    std::span<const Column> tableColumns;
    std::span<const size_t> tablePlaces;
    // json: the table is the value of this key in one object of several
    // tables (empty: the table is the whole document)
    std::string_view memberKey;
};

class TableSink {
  public:
    virtual ~TableSink() = default;
    virtual void begin(const TableInfo& info, std::span<const Column> columns) = 0;
    // One record: exactly one cell per column, in column order.
    virtual void row(std::span<const Cell> cells) = 0;
    virtual void end() = 0;
    // After end(), once the reading's status is known: complete is false
    // when the file was damaged or cut short, and an output that can still
    // undo the table (SQL text: ROLLBACK instead of COMMIT) does so.
    virtual void finish(bool /*complete*/) {}
    // Why the sink refused the table, as a sentence; empty when it did not.
    virtual std::string_view failure() const { return {}; }
    // False once the output has failed; the reading then stops early.
    virtual bool ok() const { return true; }
};

}  // namespace smdcat
