// SPDX-License-Identifier: MIT
// smdcat's terminal widths for the WebAssembly build, which has no utf8proc:
// every character one cell. The page never writes the table format (the
// only user of these), but smdcat's list of formats links it in.
#include "formats/values.h"
#include "terminal/terminal.h"

namespace smdcat::terminal {

size_t displayWidth(std::string_view s) { return values::utf8Length(s); }

size_t prefixFitting(std::string_view s, size_t cells) {
    size_t used = 0;
    size_t kept = 0;
    while (kept < s.size() && used < cells) {
        const size_t n = values::utf8SequenceLength(s.substr(kept));
        kept += n > 0 ? n : 1;
        ++used;
    }
    return kept;
}

size_t width(int) { return 80; }

}  // namespace smdcat::terminal
