// SPDX-License-Identifier: MIT
// The names that SQL gets, in one place for smdcat, the SQLite extension and
// the Python module: the table an input goes into, identifier quoting,
// PostgreSQL's byte cap, unique column names, ASCII case folding, and the
// small text rules under them (well-formed UTF-8, hex digits), and the
// styles a table or column name may be given in (--names). Also the code
// page that a file's text is read in when none is given.
#pragma once

#include <smdtable.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smdquery {

// The code page of a file's text when none is given: the table library's.
inline constexpr const char* kDefaultCodePage = SMDTABLE_DEFAULT_ENCODING;

// Lowercase hex digits, for every \xHH, X'..' and 16-digit raw value.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// PostgreSQL cuts longer identifiers to this many bytes (and would then see
// two names that differ only after it as one).
inline constexpr size_t kPostgresqlNameBytes = 63;

// s with A-Z as a-z: how SQLite (and our PostgreSQL identifiers, always
// quoted but compared so that they never differ in case alone) compare names.
std::string asciiFolded(std::string_view s);

// The length of the well-formed UTF-8 sequence at the start of s (1 to 4),
// or 0 when s does not begin with one: no overlong forms, surrogates or code
// points past U+10FFFF.
size_t utf8SequenceLength(std::string_view s);

// s with each byte that does not begin well-formed UTF-8 as \xHH, as messages
// show it: a file name may hold any bytes, a database name or text only UTF-8.
std::string utf8FileName(std::string_view s);

// s cut to at most maxBytes bytes without splitting a UTF-8 character.
std::string_view utf8Prefix(std::string_view s, size_t maxBytes);
// s cut to at most maxChars UTF-8 characters.
std::string_view utf8CharPrefix(std::string_view s, size_t maxChars);

// What an input is called, as its bytes: its base name without directory
// and extension ("data/good1.smd" is "good1"), "-" (standard input) is
// "stdin", an empty result is "table". smdcat's -o files take it as it is.
std::string inputName(std::string_view path);

// How the names of a file and of its columns become SQL names:
//   AsIs   as they are;
//   Lower  A-Z as a-z (what PostgreSQL does to a name typed unquoted; other
//          letters stay as they are, as they do there);
//   Snake  Lower, then each run of characters other than ASCII letters,
//          digits and characters beyond ASCII (which stay as they are, but
//          for the non-letters of Latin-1: no-break space to ¿, × and ÷)
//          one "_", none at either end, and "_" before a leading digit:
//          "Cust Name" is cust_name, "2nd-Qtr." _2nd_qtr. A name of no
//          letter or digit at all becomes empty (and so column_N, or table).
enum class NameStyle { AsIs, Lower, Snake };
// What --names calls each style, in the order of NameStyle.
inline constexpr std::string_view kNameStyleNames[] = {"asis", "lower", "snake"};
std::optional<NameStyle> parseNameStyle(std::string_view name);

// name in the style.
std::string styledName(std::string_view name, NameStyle style);

// The table an input goes into: its inputName as UTF-8 (utf8FileName), in
// the style ("table" when the style leaves nothing), cut to maxBytes
// (kPostgresqlNameBytes for a PostgreSQL table).
std::string tableName(std::string_view path, size_t maxBytes = std::string::npos,
                      NameStyle style = NameStyle::AsIs);

// The table of an input when a name may be given for it (--table): that
// name as given (the user typed what they meant, so no style applies), or
// else the input's tableName in the style; cut to maxBytes either way.
std::string tableOf(std::string_view given, std::string_view path,
                    size_t maxBytes = std::string::npos, NameStyle style = NameStyle::AsIs);

// The sentence that refuses to append to a table that is missing while the
// one that the file's own name gives (asIs, styled asis) exists: made before
// the style was the default, it is meant, and a second table must not be
// made beside it. option is how the caller asks for asis.
std::string asIsTableRefusal(std::string_view table, std::string_view asIs,
                             std::string_view option);

// "name" with inner quotes doubled.
std::string quoteIdentifier(std::string_view name);

// Names made unique and non-empty: as given, an empty one column_N
// (1-based), a repeated one NAME_2, NAME_3, never taking a name that another
// is given. foldCase: names that differ only in ASCII case are the same (SQL
// compares them so). With maxBytes, names are first cut to that many bytes
// at a character boundary, and suffixed names stay within it; with
// inCharacters, maxBytes counts characters instead (MySQL's names).
std::vector<std::string> uniqueNames(const std::vector<std::string>& names, bool foldCase,
                                     size_t maxBytes = std::string::npos,
                                     bool inCharacters = false);

// uniqueNames for SQL columns: ASCII case folded.
inline std::vector<std::string> uniqueSqlNames(const std::vector<std::string>& names,
                                               size_t maxBytes = std::string::npos) {
    return uniqueNames(names, true, maxBytes);
}

// Each name in the style.
std::vector<std::string> styledNames(const std::vector<std::string>& names, NameStyle style);

}  // namespace smdquery
