// SPDX-License-Identifier: MIT
// What smdcat does with the files once the command line is parsed: open each
// through the table library, write what the mode asks for to the
// destination (standard output, one file per input in a directory, or an
// SQLite database), and turn every problem into one message naming the file,
// and into the exit status.
#pragma once

#include <memory>

#include "plan.h"
#include "terminal/pager.h"

namespace smdcat {

// Checks the code page and the filter once, then runs every file, several
// at once with jobs > 1 (see jobs.h) and with the same output as one at a
// time; returns the exit status (kStatusUsage when the code page or the
// filter cannot be used, 128 + the signal when SIGINT or SIGTERM stopped
// the run). The pager that standard output goes to, if any, is ended before
// the summary.
int convertAll(const Plan& plan, std::unique_ptr<Pager> pager = nullptr);

}  // namespace smdcat
