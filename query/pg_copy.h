// SPDX-License-Identifier: MIT
// One row of a table in PostgreSQL's text COPY format: the cells separated
// by tabs and ended by a newline, a null as \N, text with its backslashes,
// tabs, newlines and carriage returns escaped (every other byte as it is),
// and 8-byte cells as their column's SQL type says: BIGINT as its digits,
// DOUBLE PRECISION as the shortest decimal that reads back to the same
// double (NaN, Infinity, -Infinity, -0), DATE as YYYY-MM-DD, TIME as
// HH:MM:SS, BYTEA as \\x and the bytes in hex.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "cell.h"
#include "column_types.h"

namespace smdquery {

// Appends one row to out. types holds one SQL type per cell (as the typing
// pass decided them); origin is the day number of day 0 of date columns.
// Nothing is allocated but what out needs to grow.
void appendCopyRow(std::string& out, std::span<const Cell> cells, std::span<const SqlType> types,
                   uint32_t origin);

// One cell without its separator.
void appendCopyCell(std::string& out, const Cell& cell, SqlType type, uint32_t origin);

}  // namespace smdquery
