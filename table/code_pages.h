// SPDX-License-Identifier: MIT
// The code pages that the library reads from tables of its own, where it is
// built without iconv (the WebAssembly build): UTF-8 and a few single-byte
// code pages, each its upper half of 128 code points (the lower half is
// ASCII). Names are compared without ASCII case.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace smdt {

struct CodePageTable {
    const char* name;                    // as smdtable_encoding reports it
    std::array<const char*, 3> aliases;  // what an open accepts (null: none more)
    const char16_t* upper;               // bytes 0x80 to 0xFF; 0: undefined
};

extern const CodePageTable kBuiltInCodePages[];
extern const size_t kBuiltInCodePageCount;

// The table of a single-byte code page, or null when none has this name.
const CodePageTable* findCodePage(std::string_view name);

// The tables' names, "cp437, cp850, ...", for a message.
std::string builtInCodePageNames();

// "UTF-8" or "utf8", in any case.
bool isUtf8Name(std::string_view name);

}  // namespace smdt
