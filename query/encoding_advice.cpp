// SPDX-License-Identifier: MIT
#include "encoding_advice.h"

#include <cstdint>

namespace smdquery {

EncodingAdvice encodingAdvice(smdtable* table, bool codePageChosen, SpellEncoding spell) {
    const char* encoding = smdtable_encoding(table);
    if (encoding == nullptr) return {};
    const int64_t undecodable = smdtable_undecodable_bytes(table);
    if (undecodable > 0) {
        const std::string count =
            undecodable == 1 ? "1 byte of text does not decode"
                             : std::to_string(undecodable) + " bytes of text do not decode";
        const std::string remedy =
            smdtable_encoding_detected(table) != 0
                ? "the guess was wrong: name the code page with " + spell("NAME")
                : spell("auto") + " guesses it";
        return {EncodingAdvice::Level::Warning,
                count + " as " + encoding +
                    " (each read as U+FFFD): the file's code page is most likely another; " +
                    remedy};
    }
    if (!codePageChosen && smdtable_text_looks_utf8(table) != 0) {
        return {EncodingAdvice::Level::Note,
                std::string("the text is valid UTF-8 but was read as ") + encoding + "; " +
                    spell("UTF-8") + " reads it as such"};
    }
    return {};
}

}  // namespace smdquery
