// SPDX-License-Identifier: MIT
// What the tests of the table library share: handles that close themselves,
// a whole table read into strings, and the field types of the format.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "smdtable.h"

namespace smdtabletest {

// Field types as the file stores them.
inline constexpr uint8_t kText = 1, kTextCapped = 2, kNumber = 3, kNumberAlt = 4, kDate = 5,
                         kTime = 6, kNoValues = 7;

struct TableCloser {
    void operator()(smdtable* t) const { smdtable_close(t); }
};
using TablePtr = std::unique_ptr<smdtable, TableCloser>;

// The handle of an open, successful or not; *rc gets the result.
inline TablePtr openTable(const std::string& path, const smdtable_options* options = nullptr,
                          int* rc = nullptr) {
    smdtable* t = nullptr;
    const int r = smdtable_open(path.c_str(), options, &t);
    if (rc != nullptr) *rc = r;
    return TablePtr(t);
}

inline TablePtr openFile(BlockFile* file, const smdtable_options* options = nullptr,
                         int* rc = nullptr) {
    smdtable* t = nullptr;
    const int r = smdtable_open_file(file, options, &t);
    if (rc != nullptr) *rc = r;
    return TablePtr(t);
}

inline smdtable_options optionsWith(const char* encoding, int raw = 0) {
    smdtable_options o;
    smdtable_options_init(&o);
    o.encoding = encoding;
    o.raw = raw;
    return o;
}

inline std::string hexOf(const unsigned char* bytes, size_t n) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        s += two;
    }
    return s;
}

inline std::string numberText(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Cell i of the current row as one short string: "null", "text:Ann Lee",
// "number:2.5", "date:1900-01-01", "date?:1.5" (no calendar date),
// "time:43200" (seconds), "time?:1.5", "raw:0000000000000440".
inline std::string describeCell(smdtable* t, int i) {
    switch (smdtable_cell_type(t, i)) {
        case SMDTABLE_CELL_NULL:
            return "null";
        case SMDTABLE_CELL_TEXT:
            return "text:" + std::string(smdtable_cell_text(t, i, nullptr));
        case SMDTABLE_CELL_NUMBER:
            return "number:" + numberText(smdtable_cell_number(t, i));
        case SMDTABLE_CELL_DATE: {
            smdtable_date d;
            smdtable_cell_date(t, i, &d);
            if (!d.valid) return "date?:" + numberText(d.days);
            char buf[32];
            std::snprintf(buf, sizeof buf, "date:%04d-%02d-%02d", int(d.year), int(d.month),
                          int(d.day));
            return buf;
        }
        case SMDTABLE_CELL_TIME: {
            smdtable_time tm;
            smdtable_cell_time(t, i, &tm);
            if (!tm.valid) return "time?:" + numberText(tm.fraction);
            return "time:" + std::to_string(tm.seconds);
        }
        case SMDTABLE_CELL_RAW:
            return "raw:" + hexOf(smdtable_cell_raw(t, i), 8);
    }
    return "?";
}

using Row = std::vector<std::string>;

// Every row from where the handle stands; *end gets the result that ended
// the reading (SMDTABLE_DONE or an error).
inline std::vector<Row> readRows(smdtable* t, int* end = nullptr, size_t limit = SIZE_MAX) {
    std::vector<Row> rows;
    int rc = SMDTABLE_ROW;
    while (rows.size() < limit && (rc = smdtable_next(t)) == SMDTABLE_ROW) {
        Row row;
        for (int i = 0; i < smdtable_column_count(t); ++i) row.push_back(describeCell(t, i));
        rows.push_back(std::move(row));
    }
    if (end != nullptr) *end = rc;
    return rows;
}

inline std::vector<std::string> warningsOf(smdtable* t) {
    std::vector<std::string> w;
    for (int i = 0; i < smdtable_warning_count(t); ++i) w.push_back(smdtable_warning(t, i));
    return w;
}

}  // namespace smdtabletest
