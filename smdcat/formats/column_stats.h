// SPDX-License-Identifier: MIT
// --stats: what each column of a file holds, for the owner who plans a
// migration. A sink that takes the rows of one file, counts, and at the end
// hands one row per column to the chosen format's sink:
//
//   column, kind, values, nulls, empty_texts, min, max, longest_text,
//   declared_width, whole_numbers, whole_share, invalid_dates_times,
//   code_page
//
// values counts the cells that are not null. min and max are those of the
// numbers, dates or times, as smdcat shows them (NaN left out), empty for
// text. longest_text counts characters, declared_width is the field width
// that the file declares. whole_numbers are the numbers that a BIGINT holds
// exactly, and whole_share their part of the numbers. invalid_dates_times
// counts the values of a date (time) column that are no calendar date of
// years 1 to 9999 (no time of day). code_page, for text columns, is the code
// page the text was read in, with "(guess)" when --encoding auto chose it.
#pragma once

#include <memory>
#include <string>

#include "formats/sink.h"

namespace smdcat {

// out is the format's sink, which receives the table of statistics; it
// must outlive the stats sink.
std::unique_ptr<TableSink> makeStatsSink(TableSink& out, std::string codePage);

}  // namespace smdcat
