// SPDX-License-Identifier: MIT
#include "run/encoding_notes.h"

#include <fmt/format.h>

#include "run/messages.h"

namespace smdcat {

// Asks the table library about the code page of a file's text and turns its answers into messages,
// one for after the open and one for after the reading.
void noteDetectedEncoding(const std::string& name, smdtable* table) {
    if (smdtable_encoding_detected(table) == 0) return;
    message(fmt::format("{}: text read as {} (detected)", name, smdtable_encoding(table)));
}

void adviseUtf8(const std::string& name, smdtable* table, const Options& options) {
    // An explicit --encoding is the user's own choice, so it gets no advice.
    if (!options.encoding.empty() || smdtable_text_looks_utf8(table) == 0) return;
    message(fmt::format(
        "{}: note: the text is valid UTF-8 but was read as {}; --encoding UTF-8 reads it as such",
        name, smdtable_encoding(table)));
}

}  // namespace smdcat
