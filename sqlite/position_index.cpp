// SPDX-License-Identifier: MIT
#include "position_index.h"

namespace smdsqlite {

void PositionIndex::beforeRead(smdtable* table, int64_t row) {
    if (row == 0 || row % kEvery != 0) return;
    // Keeps saved_ without gaps: with rows 64 and 128 saved, only row 192 passes (192 / 64 = 2 +
    // 1), and a second scan over row 64 adds nothing.
    if (row / kEvery != static_cast<int64_t>(saved_.size()) + 1) return;
    smdtable_pos pos;
    if (smdtable_tell(table, &pos) == SMDTABLE_OK) saved_.push_back(pos);
}

void PositionIndex::atEnd(smdtable* table, int64_t rows) {
    if (endRow_ >= 0) return;
    if (smdtable_tell(table, &end_) == SMDTABLE_OK) endRow_ = rows;
}

const smdtable_pos* PositionIndex::nearest(int64_t row, int64_t* at) const {
    if (endRow_ >= 0 && row >= endRow_) {
        *at = endRow_;
        return &end_;
    }
    const int64_t i = row / kEvery;
    if (i == 0 || saved_.empty()) {
        *at = 0;
        return nullptr;
    }
    // Row 200 gives i = 3; with only two positions saved, n is 2 and the reading starts at row
    // 128, from saved_[1].
    const int64_t n =
        i < static_cast<int64_t>(saved_.size()) ? i : static_cast<int64_t>(saved_.size());
    *at = n * kEvery;
    return &saved_[static_cast<size_t>(n - 1)];
}

void PositionIndex::clear() {
    saved_.clear();
    endRow_ = -1;
}

}  // namespace smdsqlite
