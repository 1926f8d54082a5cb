// SPDX-License-Identifier: MIT
// The account of a run on standard error when it ends (--summary), drawn
// from its manifest after the last file, once the progress bar is off the
// screen: one line per file in the order of the files (its table or output
// file, the records read, the rows loaded or written, those set aside, its
// status and its time) and a total line, in the table view's style and
// fitted to the terminal, file and table names shown as the table view shows
// text (control bytes as escapes). Past kSummaryFileLines files the lines go
// first to the files that were damaged, refused or failed, then to the others
// in order, and one line adds up the rest. --summary=json writes the
// manifest's document instead.
#pragma once

#include <cstddef>

#include "plan.h"
#include "run/manifest.h"

namespace smdcat {

inline constexpr size_t kSummaryFileLines = 50;

// Writes the summary that the plan asks for (none, a table or JSON) of a run
// that took seconds.
void writeSummary(const Plan& plan, const Manifest& manifest, double seconds);

}  // namespace smdcat
