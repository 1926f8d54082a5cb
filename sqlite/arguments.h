// SPDX-License-Identifier: MIT
// The arguments of CREATE VIRTUAL TABLE t USING smd(file='NAME', encoding='CP', raw=1).
#pragma once

#include <string>

namespace smdsqlite {

struct TableArgs {
    std::string file;      // as given: relative names are taken from the working directory
    std::string encoding;  // empty: the library's default
    bool raw = false;
};

// Parses the module arguments (argv[3] onwards of xCreate); false with a
// sentence in *error for a missing file, an unknown, repeated or malformed
// argument.
bool parseTableArgs(int argc, const char* const* argv, TableArgs* args, std::string* error);

// Takes the quotes off an SQL string literal ('it''s' -> it's); other text as
// it stands.
std::string unquoted(std::string_view value);

}  // namespace smdsqlite
