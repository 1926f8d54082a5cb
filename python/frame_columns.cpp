// SPDX-License-Identifier: MIT
#include "frame_columns.h"

#include <pybind11/numpy.h>

// After pybind11, which includes Python.h first.
#include <datetime.h>

#include <cstring>

namespace smdpy {

namespace {

// Passes a new reference through; a null result means that the Python call has already set its
// error, which is thrown on as a C++ exception.
PyObject* checked(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return object;
}

// Takes over the caller's reference to value: PyList_Append adds one of its own, so ours is
// dropped before the result is looked at, and a failed append leaks nothing.
void append(py::list& list, PyObject* value) {
    const int rc = PyList_Append(list.ptr(), value);
    Py_DECREF(value);
    if (rc != 0) throw py::error_already_set();
}

// An object array holding the list's items (numpy takes references of its own).
py::array objectArray(const py::list& list) {
    const auto n = static_cast<py::ssize_t>(PyList_GET_SIZE(list.ptr()));
    return py::array(py::dtype("O"), n, n > 0 ? PySequence_Fast_ITEMS(list.ptr()) : nullptr);
}

// Copies the bytes as they are, so T and Stored must be of one size. The null mask fits bool
// because addCell writes only 0 or 1 into it.
template <typename T, typename Stored>
py::array_t<T> arrayOf(const std::vector<Stored>& values) {
    static_assert(sizeof(T) == sizeof(Stored));
    py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!values.empty())
        std::memcpy(array.mutable_data(), values.data(), values.size() * sizeof(T));
    return array;
}

bool isNumeric(int kind) {
    return kind == SMDTABLE_KIND_NUMBER || kind == SMDTABLE_KIND_DATE || kind == SMDTABLE_KIND_TIME;
}

}  // namespace

PyObject* storedValue(const RowBuffer& rows, const RowBuffer::Cell& c, PyObject* null) {
    switch (c.type) {
        case SMDTABLE_CELL_NULL:
            // The caller lends null; the added reference makes this case return a new one like the
            // others.
            Py_INCREF(null);
            return null;
        case SMDTABLE_CELL_TEXT: {
            const std::string_view text = rows.text(c);
            // Strict decoding: text that is not valid UTF-8 raises instead of being altered.
            return checked(
                PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
        }
        case SMDTABLE_CELL_RAW:
            return checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(c.raw), 8));
        default:
            return checked(PyFloat_FromDouble(RowBuffer::number(c)));
    }
}

FrameColumns::FrameColumns(const std::vector<int>& kinds, py::handle textNull)
    : textNull_(py::reinterpret_borrow<py::object>(textNull)) {
    // datetime.h keeps this pointer once per source file, so the import in module.cpp does not set
    // it here, and PyTime_FromTime in timesOf would go through a null pointer.
    if (PyDateTimeAPI == nullptr) {
        PyDateTime_IMPORT;
        if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    }
    columns_.reserve(kinds.size());
    for (const int kind : kinds)
        columns_.push_back(Column{kind, isNumeric(kind), {}, {}, py::list()});
}

void FrameColumns::add(RowBuffer& rows) {
    while (rows.pending() > 0) {
        const RowBuffer::Cell* cells = rows.take();
        for (size_t i = 0; i < columns_.size(); ++i) addCell(columns_[i], rows, cells[i]);
    }
}

void FrameColumns::addCell(Column& column, const RowBuffer& rows, const RowBuffer::Cell& cell) {
    if (column.numeric) {
        switch (cell.type) {
            case SMDTABLE_CELL_NULL:
                // A placeholder that keeps numbers and nulls the same length; the mask marks it as
                // empty.
                column.numbers.push_back(0.0);
                column.nulls.push_back(1);
                return;
            case SMDTABLE_CELL_NUMBER:
            case SMDTABLE_CELL_DATE:
            case SMDTABLE_CELL_TIME:
                column.numbers.push_back(RowBuffer::number(cell));
                column.nulls.push_back(0);
                return;
            default:
                // Raw bytes (or anything but a number): the column is objects.
                toObjects(column);
                // Goes on to the append below, so the cell that forced the change lands after the
                // earlier ones; later cells of the column skip the switch.
                break;
        }
    }
    // Only a column of kind text gets textNull; a number column turned into objects keeps None.
    PyObject* null = column.kind == SMDTABLE_KIND_TEXT ? textNull_.ptr() : Py_None;
    append(column.objects, storedValue(rows, cell, null));
}

// Replays the earlier rows in order, so 1.5, empty and then raw bytes end as 1.5, None, bytes.
void FrameColumns::toObjects(Column& column) {
    for (size_t i = 0; i < column.numbers.size(); ++i) {
        if (column.nulls[i] != 0) {
            // append gives up one reference, so None needs an extra one here.
            Py_INCREF(Py_None);
            append(column.objects, Py_None);
        } else {
            append(column.objects, checked(PyFloat_FromDouble(column.numbers[i])));
        }
    }
    column.numeric = false;
    column.numbers = {};
    column.nulls = {};
}

py::object FrameColumns::timesOf(const Column& column) const {
    const size_t n = column.numbers.size();
    std::vector<int64_t> micro(n, 0);
    for (size_t i = 0; i < n; ++i) {
        // All values are checked before any object is made: one that is no time of day gives None
        // for the whole column. Empty rows are not checked.
        if (column.nulls[i] == 0 && !microsecondOfDay(column.numbers[i], &micro[i])) {
            return py::none();
        }
    }
    py::list times(static_cast<py::ssize_t>(n));
    for (size_t i = 0; i < n; ++i) {
        PyObject* time = Py_None;
        if (column.nulls[i] != 0) {
            Py_INCREF(Py_None);
        } else {
            // A stored 0.52 is 44928000000 microseconds, so s is 44928 and the time 12:28:48.
            const auto s = static_cast<int>(micro[i] / 1000000);
            time = checked(PyTime_FromTime(s / 3600, s / 60 % 60, s % 60,
                                           static_cast<int>(micro[i] % 1000000)));
        }
        // Takes over the reference, unlike append, and fills a slot that the sized list left
        // empty.
        PyList_SET_ITEM(times.ptr(), static_cast<Py_ssize_t>(i), time);
    }
    return objectArray(times);
}

py::list FrameColumns::finish() {
    py::list out;
    for (const Column& column : columns_) {
        if (!column.numeric) {
            out.append(objectArray(column.objects));
            continue;
        }
        py::object times = column.kind == SMDTABLE_KIND_TIME ? timesOf(column) : py::none();
        out.append(py::make_tuple(arrayOf<double>(column.numbers), arrayOf<bool>(column.nulls),
                                  std::move(times)));
    }
    return out;
}

}  // namespace smdpy
