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

// One number column, n, holding 1 to n in n records.
SmdWriter numberedTable(int n);

}  // namespace smdtest
