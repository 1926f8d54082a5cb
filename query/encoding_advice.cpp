// SPDX-License-Identifier: MIT
#include "encoding_advice.h"

namespace smdquery {

// Turns the outcome of one finished reading into at most one sentence of advice on the code page.
// Undecodable bytes give a Warning, and only without them can a Note on UTF-8 text read in the
// default code page follow. The count comes from the caller, the encoding's name and whether it
// was detected from the table.
std::string undecodableText(int64_t undecodable, const std::string& encoding) {
    return undecodable == 1
               ? "1 byte of text does not decode as " + encoding
               : std::to_string(undecodable) + " bytes of text do not decode as " + encoding;
}

EncodingAdvice encodingAdvice(smdtable* table, int64_t undecodable, bool codePageChosen,
                              SpellEncoding spell) {
    const char* encoding = smdtable_encoding(table);
    // A null name leaves nothing to put in a sentence, and no std::string may be built from it.
    if (encoding == nullptr) return {};
    if (undecodable > 0) {
        const std::string remedy =
            smdtable_encoding_detected(table) != 0
                ? "the guess was wrong: name the code page with " + spell("NAME")
                : spell("auto") + " guesses it";
        return {EncodingAdvice::Level::Warning,
                undecodableText(undecodable, encoding) +
                    " (each read as U+FFFD): the file's code page is most likely another; " +
                    remedy};
    }
    // The default code page (not a guess of auto, which takes UTF-8 as such).
    if (!codePageChosen && smdtable_encoding_detected(table) == 0 &&
        smdtable_text_looks_utf8(table) != 0) {
        return {EncodingAdvice::Level::Note,
                std::string("the text is valid UTF-8 but was read as ") + encoding + "; " +
                    spell("UTF-8") + " reads it as such"};
    }
    return {};
}

}  // namespace smdquery
