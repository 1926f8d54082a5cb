// SPDX-License-Identifier: MIT
#include "column_types.h"

#include <cmath>
#include <set>

namespace smdquery {

namespace {

constexpr double kTwoTo53 = 9007199254740992.0;

std::string asciiLower(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

char* putTwoDigits(char* p, int v) {
    *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

}  // namespace

const char* sqlTypeName(SqlType type) {
    switch (type) {
        case SqlType::None:
            return "";
        case SqlType::Text:
            return "TEXT";
        case SqlType::Integer:
            return "INTEGER";
        case SqlType::Real:
            return "REAL";
        case SqlType::Date:
            return "DATE";
        case SqlType::Time:
            return "TIME";
        case SqlType::Blob:
            return "BLOB";
    }
    return "";
}

bool isWholeNumber(double v) {
    return std::isfinite(v) && v == std::floor(v) && std::fabs(v) <= kTwoTo53 &&
           !(v == 0 && std::signbit(v));
}

bool isWholeSecond(const smdtable_time& time) {
    if (time.valid == 0) return false;
    // Stored, so that the quotient is rounded to a double also where the
    // floating-point unit keeps more precision (x87 on 32-bit x86).
    const volatile double back = time.seconds / 86400.0;
    return back == time.fraction;
}

ColumnTyper::ColumnTyper(smdtable* table, bool raw) : raw_(raw) {
    const int n = smdtable_column_count(table);
    for (int i = 0; i < n; ++i) columns_.push_back({smdtable_column(table, i)->kind});
}

void ColumnTyper::addRow(smdtable* table) {
    if (raw_) return;
    for (size_t i = 0; i < columns_.size(); ++i) {
        Column& c = columns_[i];
        const int cell = static_cast<int>(i);
        switch (smdtable_cell_type(table, cell)) {
            case SMDTABLE_CELL_NUMBER:
                c.sawNumber = true;
                if (c.allWhole && !isWholeNumber(smdtable_cell_number(table, cell))) {
                    c.allWhole = false;
                }
                break;
            case SMDTABLE_CELL_DATE: {
                smdtable_date d;
                smdtable_cell_date(table, cell, &d);
                if (d.valid == 0) {
                    c.allDates = false;
                    ++c.stray;
                }
                break;
            }
            case SMDTABLE_CELL_TIME: {
                smdtable_time t;
                smdtable_cell_time(table, cell, &t);
                // HH:MM:SS keeps only whole seconds: any other value would
                // not read back from its text as the same number.
                if (!isWholeSecond(t)) {
                    c.allTimes = false;
                    ++c.stray;
                }
                break;
            }
            default:
                break;
        }
    }
}

std::vector<SqlType> ColumnTyper::types(bool inferIntegers) const {
    std::vector<SqlType> types;
    for (const Column& c : columns_) {
        switch (c.kind) {
            case SMDTABLE_KIND_TEXT:
                types.push_back(SqlType::Text);
                break;
            case SMDTABLE_KIND_NUMBER:
                types.push_back(raw_                                         ? SqlType::Blob
                                : inferIntegers && c.sawNumber && c.allWhole ? SqlType::Integer
                                                                             : SqlType::Real);
                break;
            case SMDTABLE_KIND_DATE:
                types.push_back(raw_ ? SqlType::Blob : c.allDates ? SqlType::Date : SqlType::Real);
                break;
            case SMDTABLE_KIND_TIME:
                types.push_back(raw_ ? SqlType::Blob : c.allTimes ? SqlType::Time : SqlType::Real);
                break;
            default:
                types.push_back(SqlType::None);
                break;
        }
    }
    return types;
}

std::string_view utf8Prefix(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

std::vector<std::string> uniqueSqlNames(const std::vector<std::string>& names, size_t maxBytes) {
    std::vector<std::string> given;
    std::set<std::string> taken;  // the given names, folded
    for (const std::string& n : names) {
        given.emplace_back(utf8Prefix(n, maxBytes));
        if (!given.back().empty()) taken.insert(asciiLower(given.back()));
    }
    std::vector<std::string> out;
    std::set<std::string> used;
    for (size_t i = 0; i < given.size(); ++i) {
        const std::string base = given[i].empty() ? "column_" + std::to_string(i + 1) : given[i];
        std::string name = base;
        // A made-up name must not take a name that another column is given.
        for (int n = 2; used.count(asciiLower(name)) != 0 ||
                        (name != given[i] && taken.count(asciiLower(name)) != 0);
             ++n) {
            const std::string suffix = "_" + std::to_string(n);
            const size_t room =
                maxBytes == std::string::npos ? base.size() : maxBytes - suffix.size();
            name = std::string(utf8Prefix(base, room)) + suffix;
        }
        used.insert(asciiLower(name));
        out.push_back(std::move(name));
    }
    return out;
}

std::vector<std::string> sqlColumnNames(smdtable* table) {
    const int count = smdtable_column_count(table);
    std::vector<std::string> names;
    names.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int i = 0; i < count; ++i) names.emplace_back(smdtable_column(table, i)->name);
    return uniqueSqlNames(names);
}

std::string quoteIdentifier(std::string_view name) {
    std::string s = "\"";
    for (const char c : name) {
        if (c == '"') s += '"';
        s += c;
    }
    s += '"';
    return s;
}

void isoDate(const smdtable_date& date, char out[11]) {
    const int y = date.year;
    char* p = putTwoDigits(out, y / 100);
    p = putTwoDigits(p, y % 100);
    *p++ = '-';
    p = putTwoDigits(p, date.month);
    *p++ = '-';
    p = putTwoDigits(p, date.day);
    *p = '\0';
}

void isoTime(const smdtable_time& time, char out[9]) {
    const int s = time.seconds;
    char* p = putTwoDigits(out, s / 3600);
    *p++ = ':';
    p = putTwoDigits(p, s / 60 % 60);
    *p++ = ':';
    p = putTwoDigits(p, s % 60);
    *p = '\0';
}

}  // namespace smdquery
