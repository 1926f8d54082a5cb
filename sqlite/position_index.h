// SPDX-License-Identifier: MIT
// Where rows start, saved while scans pass them, so that a lookup by rowid
// reads from the nearest saved position instead of from the first row.
//
// One position (40 bytes) is kept for every kEvery-th row and one for the end
// of the data; a table of 65535 records needs at most 1024 of them (40 KiB).
// Scans only move forward from a saved position or the first row, so the
// saved rows are always kEvery, 2 kEvery, ... up to the furthest a scan got.
#pragma once

#include <smdtable.h>

#include <cstdint>
#include <vector>

namespace smdsqlite {

class PositionIndex {
  public:
    static constexpr int64_t kEvery = 64;

    // Before row `row` is read from `table`: saves where it starts when it is
    // the next row to save.
    void beforeRead(smdtable* table, int64_t row);
    // The reading of `table` has ended after `rows` rows: saves the end.
    void atEnd(smdtable* table, int64_t rows);

    // The saved position nearest below or at `row` (the end for a row at or
    // past the end), and its row in *at; nullptr (and 0) when none is saved.
    const smdtable_pos* nearest(int64_t row, int64_t* at) const;

    // The number of rows, once a reading has reached the end; -1 before.
    int64_t rows() const { return endRow_; }

    // Forgets everything (the file changed: its positions are refused).
    void clear();

  private:
    std::vector<smdtable_pos> saved_;  // saved_[i] is where row (i + 1) * kEvery starts
    smdtable_pos end_{};
    int64_t endRow_ = -1;
};

}  // namespace smdsqlite
