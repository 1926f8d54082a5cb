// SPDX-License-Identifier: MIT
// What smdcat says about the code page of a file's text: the choice that
// --encoding auto made, and advice when the default code page read text that
// is UTF-8 in fact. Both are messages only: neither changes the exit status.
#pragma once

#include <string>

#include "options.h"
#include "smdtable.h"

namespace smdcat {

// After the open: "NAME: text read as cp850 (detected)" when the code page is
// a guess of --encoding auto.
void noteDetectedEncoding(const std::string& name, smdtable* table);

// After the reading: with the default code page, a line that suggests
// --encoding UTF-8 when the text read was UTF-8 with multi-byte sequences.
void adviseUtf8(const std::string& name, smdtable* table, const Options& options);

}  // namespace smdcat
