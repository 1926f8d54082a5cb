// SPDX-License-Identifier: MIT
// -o DIR: where each input's output file goes, and the checks, before any
// output is written, that no output or manifest replaces another file of the run.
#pragma once

#include <optional>
#include <string>

#include "options.h"

namespace smdcat {

// The -o output name of an input: its base name with the extension replaced.
std::string outputName(const std::string& input, Format format);

// DIR/NAME.EXT of an input.
std::string outputPath(const Options& options, const std::string& input);

// Refuses two inputs with one output name and an output over an input, and
// makes the directory; false when smdcat must stop (the status in *status).
bool checkOutputDir(const Options& options, int* status);

class Plan;

// The sentence that refuses a --manifest that would replace an input, an
// output of -o or the --sqlite database when the run ends, or nothing.
std::optional<std::string> manifestOverwrites(const Plan& plan);

}  // namespace smdcat
