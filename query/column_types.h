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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "names.h"

namespace smdquery {

enum class SqlType { None, Text, Integer, Real, Date, Time, Blob };

enum class SqlDialect { Sqlite, Postgresql, Mysql };

// The bytes a table or column name may have in a dialect: PostgreSQL cuts
// longer ones, SQLite keeps them whole. MySQL counts characters instead
// (mysql_dialect.h), and so has no byte cap here.
inline constexpr size_t nameBytes(SqlDialect dialect) {
    return dialect == SqlDialect::Postgresql ? kPostgresqlNameBytes : std::string::npos;
}

// What each type is called: in SQLite, in a PostgreSQL CREATE TABLE, as
// PostgreSQL's format_type() shows the type of an existing column, and in a
// MySQL (MariaDB) CREATE TABLE.
struct SqlTypeFacts {
    SqlType type;
    std::string_view sqlite;
    std::string_view postgresql;
    std::string_view postgresqlShown;
    std::string_view mysql;
};
// The facts of a type; a column of no type (it holds only nulls) is TEXT.
const SqlTypeFacts& sqlTypeFacts(SqlType type);

// "", "TEXT", "INTEGER", "REAL", "DATE", "TIME", "BLOB": the SQLite name, and
// none for a column of no type.
const char* sqlTypeName(SqlType type);

// The declared type in a dialect: TEXT (MySQL: LONGTEXT), INTEGER (BIGINT),
// REAL (DOUBLE PRECISION, DOUBLE), DATE, TIME, BLOB (BYTEA, LONGBLOB); a
// column of no type is TEXT.
std::string_view declaredType(SqlDialect dialect, SqlType type);

// The type of an existing column from its declared type (SQLite) or its
// format_type() (PostgreSQL), compared without ASCII case; nothing for a
// type that smdcat does not make.
std::optional<SqlType> typeOfDeclared(SqlDialect dialect, std::string_view declared);

// Appending: a file's column goes into a table's column of the same type,
// and a whole-number column also into a REAL one (the widening).
bool appendsInto(SqlType file, std::optional<SqlType> table);

// The one sentence that refuses an append whose column (1-based position)
// differs in name or type: "column 2 of table "t" is "s" TEXT, the file's
// is "z" TEXT". table: quoted already; an empty tableType is "without a type".
std::string appendRefusal(size_t position, std::string_view table, std::string_view tableColumn,
                          std::string_view tableType, std::string_view fileColumn,
                          std::string_view fileType);

// A column of an existing table that a load appends to, as the database
// tells it: its name, its type as declared (SQLite) or as format_type()
// shows it (PostgreSQL), and whether a row must give it a value (NOT NULL
// without a default, an identity or a generated value).
struct TableColumn {
    std::string name;
    std::string type;
    bool required = false;
    bool generated = false;  // the database computes its value
};

// Appending matches columns by name, not by position: each of the file's
// columns (SQL names, the source column included) goes into the table's
// column of that name, the same spelling first, else the one name that is
// the same with ASCII case ignored. The table may have more columns, but
// none that a row must give. The types are the database's to check, value
// by value. Either the table's column of each file column, in the file's
// order, or the one sentence that refuses the append.
struct AppendColumns {
    std::vector<size_t> tableColumn;
    std::string refusal;
};
// quotedTable: the table's name, quoted already.
AppendColumns matchAppendColumns(const std::vector<std::string>& fileNames,
                                 const std::vector<TableColumn>& table,
                                 std::string_view quotedTable);

// A finite whole number within +-2^53 that is not -0.
bool isWholeNumber(double v);

// A valid time whose HH:MM:SS reads back as the same double: a whole second.
bool isWholeSecond(const smdtable_time& time);

// Looks at every row of one pass and then says the columns' types.
class ColumnTyper {
  public:
    ColumnTyper(smdtable* table, bool raw);
    ColumnTyper(const std::vector<int>& kinds, bool raw);  // SMDTABLE_KIND_* of each column
    void addRow(smdtable* table);                          // the table's current row
    // What another pass saw, of a table of the same columns in another
    // order (its column i is this one's into[i]): the types then fit both.
    // A column of no kind takes the other's kind.
    void merge(const ColumnTyper& other, const std::vector<size_t>& into);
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

// uniqueSqlNames (names.h) of the table's column names in the style.
std::vector<std::string> sqlColumnNames(smdtable* table, NameStyle style = NameStyle::AsIs);

inline constexpr size_t kIsoDateChars = 10;  // YYYY-MM-DD
inline constexpr size_t kIsoTimeChars = 8;   // HH:MM:SS

// YYYY-MM-DD of a valid date; 10 characters and a NUL into out.
void isoDate(const smdtable_date& date, char out[11]);
// HH:MM:SS of a valid time, rounded to the second (24:00:00 for a value that
// rounds up to the next day); 8 characters and a NUL into out.
void isoTime(const smdtable_time& time, char out[9]);

}  // namespace smdquery
