// SPDX-License-Identifier: MIT
// The SQL side of a table, shared by smdcat, the SQLite extension and the
// Python module: the column types of the typed migration, the column names that SQL
// gets, and the ISO text of dates and times.
//
// Types: text is TEXT; a number column is INTEGER when every value in it is a
// whole number within +-2^53 (so that it reads back as the same double; -0 is
// not, it would lose its sign), REAL otherwise, and REAL when it holds no
// value at all; a date column is DATE (ISO text) when every value is a
// calendar date of years 1 to 9999, a time column TIME (ISO text) when every
// value is a whole second of the day (so that HH:MM:SS reads back to the
// same number); otherwise they keep their numbers, REAL. With
// raw values, every 8-byte column is BLOB. Columns that carry no values get
// no type. Deciding takes one pass over the rows (ColumnTyper).
#pragma once

#include <smdtable.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace smdquery {

enum class SqlType { None, Text, Integer, Real, Date, Time, Blob };

// "", "TEXT", "INTEGER", "REAL", "DATE", "TIME", "BLOB".
const char* sqlTypeName(SqlType type);

// A finite whole number within +-2^53 that is not -0.
bool isWholeNumber(double v);

// A valid time whose HH:MM:SS reads back as the same double: a whole second.
bool isWholeSecond(const smdtable_time& time);

// Looks at every row of one pass and then says the columns' types.
class ColumnTyper {
  public:
    ColumnTyper(smdtable* table, bool raw);
    void addRow(smdtable* table);  // the table's current row
    // inferIntegers false: every number column stays REAL.
    std::vector<SqlType> types(bool inferIntegers = true) const;
    // The values of a date (time) column that are not a valid date (a
    // whole second of the day) and so keep the column's numbers REAL; 0 for other columns.
    uint64_t strayValues(size_t column) const { return columns_[column].stray; }

  private:
    struct Column {
        int kind;
        bool sawNumber = false;
        bool allWhole = true;
        bool allDates = true;
        bool allTimes = true;
        uint64_t stray = 0;
    };
    std::vector<Column> columns_;
    bool raw_;
};

// Names for SQL columns: as given, an empty one column_N (1-based), a
// repeated one (SQL compares names without ASCII case) NAME_2, NAME_3, never
// taking a name that another column is given. With maxBytes, names are first
// cut to that many bytes at a character boundary, and suffixed names stay
// within it.
std::vector<std::string> uniqueSqlNames(const std::vector<std::string>& names,
                                        size_t maxBytes = std::string::npos);
// uniqueSqlNames of the table's column names.
std::vector<std::string> sqlColumnNames(smdtable* table);

// s cut to at most maxBytes bytes without splitting a UTF-8 character.
std::string_view utf8Prefix(std::string_view s, size_t maxBytes);

// "name" with inner quotes doubled.
std::string quoteIdentifier(std::string_view name);

inline constexpr size_t kIsoDateChars = 10;  // YYYY-MM-DD
inline constexpr size_t kIsoTimeChars = 8;   // HH:MM:SS

// YYYY-MM-DD of a valid date; 10 characters and a NUL into out.
void isoDate(const smdtable_date& date, char out[11]);
// HH:MM:SS of a valid time, rounded to the second (24:00:00 for a value that
// rounds up to the next day); 8 characters and a NUL into out.
void isoTime(const smdtable_time& time, char out[9]);

}  // namespace smdquery
