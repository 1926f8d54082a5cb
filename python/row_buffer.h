// SPDX-License-Identifier: MIT
// Rows read ahead from a table in one go and copied out of it, so that the
// reader can read them without the GIL (once per batch, not once per row:
// threads that take and give back the GIL for every row only queue for it)
// and make Python values of them with the GIL held.
#pragma once

#include <smdtable.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace smdpy {

class RowBuffer {
  public:
    struct Span {
        size_t offset, length;
    };

    // A copy of one cell; which member holds the value follows from type.
    struct Cell {
        int type = SMDTABLE_CELL_NULL;
        union {
            double number;         // SMDTABLE_CELL_NUMBER
            smdtable_date date;    // SMDTABLE_CELL_DATE
            smdtable_time time;    // SMDTABLE_CELL_TIME
            unsigned char raw[8];  // SMDTABLE_CELL_RAW
            Span text;             // SMDTABLE_CELL_TEXT, in the buffer's text
        };
    };

    // About this many cells per batch (and at least one row): 640 KiB and
    // their text. Fewer make threads queue for the GIL more often.
    static constexpr size_t kCells = 16384;

    explicit RowBuffer(size_t columns) : columns_(columns) {}

    // Reads the next batch of rows in place of the rows taken; the end of
    // the reading (SMDTABLE_DONE or an error code) is kept in end().
    void fill(smdtable* table) {
        clear();
        startKnown_ = smdtable_tell(table, &start_) == SMDTABLE_OK;
        const size_t rows = columns_ > 0 && columns_ < kCells ? kCells / columns_ : kCells;
        for (size_t r = 0; r < rows; ++r) {
            const int rc = smdtable_next(table);
            if (rc != SMDTABLE_ROW) {
                end_ = rc;
                if (rc != SMDTABLE_DONE) error_ = smdtable_errmsg(table);
                return;
            }
            copyRow(table);
            ++rows_;
        }
    }

    size_t pending() const { return rows_ - taken_; }

    // The next row's cells (columns() of them); call only when pending().
    const Cell* take() { return &cells_[taken_++ * columns_]; }

    // The 8 bytes as a number, whatever their kind.
    static double number(const Cell& c) {
        return c.type == SMDTABLE_CELL_DATE   ? c.date.days
               : c.type == SMDTABLE_CELL_TIME ? c.time.fraction
                                              : c.number;
    }

    std::string_view text(const Cell& c) const {
        return std::string_view(text_).substr(c.text.offset, c.text.length);
    }

    // 0 while the reading goes on; SMDTABLE_DONE or the error that ended it.
    int end() const { return end_; }
    // The library's message about that error, taken when it happened.
    const std::string& error() const { return error_; }

    // Where the batch began and how many of its rows are taken: seek there
    // and read that many to stand where the taker stands.
    const smdtable_pos* start() const { return startKnown_ ? &start_ : nullptr; }
    size_t taken() const { return taken_; }

    void clear() {
        cells_.clear();
        text_.clear();
        rows_ = taken_ = 0;
        end_ = 0;
        error_.clear();
        startKnown_ = false;
    }

  private:
    void copyRow(smdtable* table) {
        for (size_t i = 0; i < columns_; ++i) {
            const int col = static_cast<int>(i);
            Cell c;
            c.type = smdtable_cell_type(table, col);
            switch (c.type) {
                case SMDTABLE_CELL_TEXT: {
                    size_t length = 0;
                    const char* s = smdtable_cell_text(table, col, &length);
                    c.text = {text_.size(), length};
                    text_.append(s, length);
                    break;
                }
                case SMDTABLE_CELL_NUMBER:
                    c.number = smdtable_cell_number(table, col);
                    break;
                case SMDTABLE_CELL_DATE:
                    smdtable_cell_date(table, col, &c.date);
                    break;
                case SMDTABLE_CELL_TIME:
                    smdtable_cell_time(table, col, &c.time);
                    break;
                case SMDTABLE_CELL_RAW:
                    std::memcpy(c.raw, smdtable_cell_raw(table, col), sizeof c.raw);
                    break;
                default:
                    break;
            }
            cells_.push_back(c);
        }
    }

    size_t columns_;
    std::vector<Cell> cells_;
    std::string text_;
    size_t rows_ = 0, taken_ = 0;
    int end_ = 0;
    std::string error_;
    smdtable_pos start_{};
    bool startKnown_ = false;
};

}  // namespace smdpy
