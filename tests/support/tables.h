// SPDX-License-Identifier: MIT
// Fixture tables that more than one test file reads.
#pragma once

#include "support/smd_writer.h"

namespace smdtest {

// Seven columns: text, number, date, time, capped text, a column of a type
// that carries no values (7) and the other number type. Two records with a
// filler block between them, holding text that every output format must
// escape (a tilde, a comma, quotes, a tab, a backslash) and empty values.
// Tests add the records they need after these.
SmdWriter mixedTable();

// A text column, t, holding a null beside the texts that a CSV or text COPY
// reader could take for a null or for the end of the data ("", "NULL", "\N",
// "\.") and texts that need quoting or escaping (two double quotes, CR LF,
// a tab, quotes, a backslash at the end); and a number column, n, holding 1,
// 2 and nulls.
SmdWriter nullLookalikeTable();

// One number column, n, holding 1 to n in n records.
SmdWriter numberedTable(int n);

}  // namespace smdtest
