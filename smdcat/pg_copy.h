// Values in PostgreSQL's text COPY format: one row a line, fields split by
// tabs, \N a null, and a backslash, tab, line feed or carriage return
// inside a text escaped, so that no value can end its field, its row or the
// data early. Used for the COPY blocks of --format sql.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace smdcat::pgcopy {

inline constexpr std::string_view kNull = "\\N";
// The line that ends the data of a COPY ... FROM stdin.
inline constexpr std::string_view kEndOfData = "\\.\n";

void appendText(std::string& out, std::string_view text);
// The shortest decimal that reads back to the same double; NaN, Infinity,
// -Infinity and -0 as PostgreSQL spells them.
void appendDouble(std::string& out, double v);
void appendInteger(std::string& out, int64_t v);
// A bytea in hex form, its backslash escaped for COPY: \\x0011...
void appendBytea(std::string& out, const uint8_t* bytes, size_t size);

}  // namespace smdcat::pgcopy
