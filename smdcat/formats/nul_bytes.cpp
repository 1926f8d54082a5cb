// SPDX-License-Identifier: MIT
#include "formats/nul_bytes.h"

#include <fmt/format.h>

#include <algorithm>

namespace smdcat {

namespace {

// Passes table rows on with the NUL bytes of their texts dropped or replaced. A row without any
// goes straight through; otherwise row() edits a copy kept in cells_ and texts_, and mended_
// gathers the count that note() reports.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool holdsNul(const Cell& c) {
    return c.type == CellType::Text && c.text.find('\0') != std::string_view::npos;
}

}  // namespace

void NulMendingSink::row(std::span<const Cell> cells) {
    if (std::none_of(cells.begin(), cells.end(), holdsNul)) {
        next_.row(cells);
        return;
    }
    cells_.assign(cells.begin(), cells.end());
    // The cells will hold views of these strings, so the vector gets its size before any view is
    // taken; growing it later could move them.
    texts_.resize(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!holdsNul(cells[i])) continue;
        std::string& text = texts_[i];
        text.clear();
        for (const char c : cells[i].text) {
            if (c != '\0') {
                text += c;
                continue;
            }
            ++mended_;
            if (how_ == NulBytes::Replace) text += kReplacement;
        }
        cells_[i].text = text;
    }
    next_.row(cells_);
}

std::string NulMendingSink::note() const {
    return fmt::format("note: {} NUL {} in texts {} (--nul)", mended_,
                       mended_ == 1 ? "byte" : "bytes",
                       how_ == NulBytes::Strip ? "taken out" : "written as U+FFFD");
}

}  // namespace smdcat
