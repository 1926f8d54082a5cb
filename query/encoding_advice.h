// SPDX-License-Identifier: MIT
// What smdcat and the Python module say about the code page that a table's
// text was read in, once the reading is over: a warning when bytes of text
// did not decode in it (a file of another code page, read as UTF-8, say), a
// note when the default code page read text that is UTF-8 in fact. Each
// program names the choice of a code page in its own way ("--encoding UTF-8",
// "encoding='UTF-8'").
#pragma once

#include <smdtable.h>

#include <cstdint>
#include <string>

namespace smdquery {

// How the program spells the choice of a code page for its user.
using SpellEncoding = std::string (*)(const std::string& codePage);

struct EncodingAdvice {
    enum class Level { None, Note, Warning };
    Level level = Level::None;
    std::string text;  // one sentence without the file's name; "" for None
};

// "3 bytes of text do not decode as UTF-8".
std::string undecodableText(int64_t undecodable, const std::string& encoding);

// undecodable: the bytes that did not decode in one reading of the rows
// (smdtable_undecodable_bytes, taken after a single pass). codePageChosen:
// the user named the code page (auto included), rather than leaving the
// default.
EncodingAdvice encodingAdvice(smdtable* table, int64_t undecodable, bool codePageChosen,
                              SpellEncoding spell);

}  // namespace smdquery
