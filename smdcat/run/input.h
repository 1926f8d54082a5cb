// SPDX-License-Identifier: MIT
// One input file as smdcat opens it through the table library, and the
// lines smdcat says about a file: each problem or warning one line that
// names it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "run/read_table.h"
#include "smdtable.h"

namespace smdcat {

// A file name as messages and titles show it: "-" is "(standard input)".
std::string displayName(const std::string& path);

// "NAME: TEXT" and "NAME: warning: TEXT" on standard error.
void problem(const std::string& name, std::string_view text);
void warning(const std::string& name, std::string_view text);

// The code page that the files are read in: --encoding, or by default auto
// for an import (--sqlite, --postgres, SQL text), whose text is kept, and
// cp437 for what is shown. Valid while options lives.
const char* encodingOf(const Options& options);
// No --encoding was given.
inline bool encodingDefaulted(const Options& options) { return options.encoding.empty(); }

// The table library's options for smdcat's; valid while options lives.
smdtable_options tableOptions(const Options& options);

// One input file, open.
struct Input {
    std::string path;
    std::string name;  // as messages and titles show it
    TablePtr table;
};

// Opens a file through the table library; the library's result, and when
// that is not SMDTABLE_OK the reason said and in *reason (unless the open
// was cutShort, which says nothing).
int openInput(Input& in, const smdtable_options& options, std::string* reason);

// A signal ended the copy of standard input (run/interrupt.h) that an open
// of "-" makes: the open failed for that, not for the file.
bool cutShort(const Input& in);

// What the library found wrong with a file that it read (as far as smdcat
// read it): the failure that ended the reading, or else every warning, each
// one line. The file's status.
int report(const Input& in, int end);

// The size of a regular file (standard input for "-"), for the manifest of a
// file that was not opened as a table; nothing for other kinds of file.
std::optional<uint64_t> fileSize(const std::string& path);

// The sizes of the files that have one, added up.
uint64_t sizeOfAll(const std::vector<std::string>& paths);

}  // namespace smdcat
