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

// DIR/NAME.EXT.partial: where the output of an input that was not read
// whole goes (damaged, say), so that DIR/NAME.EXT only ever holds a whole
// table and --skip-existing never takes a part for the whole.
std::string partialOutputPath(const Options& options, const std::string& input);

// An output that --skip-existing takes as done: a regular file (not a link)
// with something in it, at DIR/NAME.EXT.
bool finishedOutputExists(const Options& options, const std::string& input);

// Refuses two inputs with one output name and an output over an input, and
// makes the directory; false when smdcat must stop (the status in *status).
bool checkOutputDir(const Options& options, int* status);

class Plan;

// The sentence that refuses a --manifest that would replace an input, an
// output of -o or the --sqlite database when the run ends, or nothing.
std::optional<std::string> manifestOverwrites(const Plan& plan);

}  // namespace smdcat
