// -o DIR: where each input's output file goes, and the checks before any is
// written.
#pragma once

#include <string>

#include "convert.h"

namespace smdcat {

// DIR/NAME.EXT of an input.
std::string outputPath(const Options& options, const std::string& input);

// Refuses two inputs with one output name and an output over an input, and
// makes the directory; false when smdcat must stop (the status in *status).
bool checkOutputDir(const Options& options, int* status);

}  // namespace smdcat
