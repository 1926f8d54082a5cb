// SPDX-License-Identifier: MIT
// The columns of a pandas frame, filled batch by batch while the reader reads
// (to_pandas in __init__.py): numbers, dates and times as the stored doubles
// with a null mask, every other column as Python objects. No per-row tuples;
// the arrays go to numpy whole.
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "row_buffer.h"

namespace smdpy {

namespace py = pybind11;

constexpr int64_t kMicrosecondsPerDay = 86400LL * 1000000;

// The microsecond of the day that a stored time is, the one rule for
// datetime.time (which holds microseconds): false for a value outside the
// day or one that rounds up to the next day.
inline bool microsecondOfDay(double fraction, int64_t* us) {
    if (!(fraction >= 0 && fraction < 1)) return false;
    *us = static_cast<int64_t>(std::floor(fraction * 86400e6 + 0.5));
    return *us < kMicrosecondsPerDay;
}

// A cell as the reader gives it with values "stored": str, bytes (raw), the
// 8 bytes as a float (numbers, dates, times), null for an empty cell. A new
// reference.
PyObject* storedValue(const RowBuffer& rows, const RowBuffer::Cell& c, PyObject* null);

class FrameColumns {
  public:
    // kinds: the columns' kinds (SMDTABLE_KIND_...); textNull: what an empty
    // cell of a text column becomes (pandas.NA).
    FrameColumns(const std::vector<int>& kinds, py::handle textNull);

    // Takes every row that rows holds and has not given out yet.
    void add(RowBuffer& rows);

    // One entry a column: (values, nulls, times) for a column of numbers,
    // dates or times, as float64 and bool arrays, times an object array of
    // datetime.time (None for empty) when the column is of kind time and
    // every value in it is a time of day, else None; for any other column an
    // object array of its values (str, bytes, None or textNull).
    py::list finish();

  private:
    struct Column {
        int kind;
        bool numeric;  // values in numbers and nulls, not in objects
        std::vector<double> numbers;
        std::vector<uint8_t> nulls;  // 1: empty
        py::list objects;
    };

    void addCell(Column& column, const RowBuffer& rows, const RowBuffer::Cell& cell);
    void toObjects(Column& column);
    py::object timesOf(const Column& column) const;

    std::vector<Column> columns_;
    py::object textNull_;
};

}  // namespace smdpy
