// SPDX-License-Identifier: MIT
#include "code_pages.h"

namespace smdt {

namespace {

// Folds only A to Z, whatever the locale, so "CP437" equals "cp437" and other bytes must match
// exactly.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

const CodePageTable* findCodePage(std::string_view name) {
    for (size_t i = 0; i < kBuiltInCodePageCount; ++i) {
        for (const char* alias : kBuiltInCodePages[i].aliases) {
            // Unused alias places are null and must be skipped before a string_view is made from
            // them. The result points into the static table, so callers do not free it.
            if (alias != nullptr && sameName(alias, name)) return &kBuiltInCodePages[i];
        }
    }
    return nullptr;
}

// Lists each table's reporting name in table order, without its aliases.
std::string builtInCodePageNames() {
    std::string names;
    for (size_t i = 0; i < kBuiltInCodePageCount; ++i) {
        if (i > 0) names += ", ";
        names += kBuiltInCodePages[i].name;
    }
    return names;
}

bool isUtf8Name(std::string_view name) { return sameName(name, "utf-8") || sameName(name, "utf8"); }

}  // namespace smdt
