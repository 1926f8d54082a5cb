// SPDX-License-Identifier: MIT
// What SQL text for MySQL and MariaDB must know of their servers beside
// the type names (column_types.h): `backtick` quoting, the names they take
// and the literals that they read back as the same text whatever the
// session's sql_mode.
//
// Names: at most 64 characters, none ending in a space, none holding a
// character beyond U+FFFF (identifiers are 3-byte UTF-8 there); column
// names compare without ASCII case, as the other dialects'.
//
// Texts: a '...' literal with its quotes doubled when it holds no backslash
// (an escape unless NO_BACKSLASH_ESCAPES is set, and so read two ways) and
// no control byte other than tab and line feed (the client turns CR LF into
// LF and stops at NUL); any other text is its bytes, _utf8mb4 X'..'.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "names.h"

namespace smdquery::mysql {

inline constexpr size_t kNameChars = 64;

// `name` with inner backticks doubled.
std::string quoteIdentifier(std::string_view name);

// A name as the server takes it: characters beyond U+FFFF as U+FFFD, cut to
// 64 characters, trailing spaces removed (an empty result stays empty).
std::string serverName(std::string_view name);

// uniqueSqlNames of the serverName of each name, within 64 characters.
std::vector<std::string> columnNames(const std::vector<std::string>& names);

// The literal of a text, appended to out.
void appendText(std::string& out, std::string_view text);

}  // namespace smdquery::mysql
