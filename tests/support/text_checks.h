// SPDX-License-Identifier: MIT
// Checks of the text that smdcat writes: whether it is strictly valid UTF-8,
// and whether it holds anything that a terminal would take as a control.
#pragma once

#include <string_view>

namespace smdtest {

// Whether s is well-formed UTF-8, decoded strictly: shortest forms only, no
// surrogates, nothing past U+10FFFF.
bool strictUtf8(std::string_view s);

// Whether s holds a control character other than a line end: C0, DEL or C1
// (U+0080 to U+009F), or a byte that is not well-formed UTF-8.
bool holdsControls(std::string_view s);

}  // namespace smdtest
