// SPDX-License-Identifier: MIT
#include "column_types.h"

#include <cmath>
#include <set>

namespace smdquery {

namespace {

// Chooses an SQL type for each column of a table file, names that type in three SQL dialects, and
// pairs the file's columns with those of an existing table. A ColumnTyper starts from the column
// kinds, lets addRow and merge clear flags as values rule a type out, and gives its verdict in
// types(), so types() belongs after the last row. One static table of type names serves both
// directions, from type to declaration and back. The append functions return a refusal sentence
// instead of a match, and the ISO functions write the text of dates and times.
constexpr double kTwoTo53 = 9007199254740992.0;

// Writes the last two decimal digits of v, zero-padded, and returns the position after them so
// that calls can be chained. It adds no terminator: 7 gives 07, and 123 would give 23.
char* putTwoDigits(char* p, int v) {
    *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

}  // namespace

namespace {

// Each row holds the type, then its SQLite, PostgreSQL declared, PostgreSQL shown and MySQL names.
// Text must stay first, because sqlTypeFacts falls back to row 0.
constexpr SqlTypeFacts kTypeFacts[] = {
    {SqlType::Text, "TEXT", "TEXT", "text", "LONGTEXT"},
    {SqlType::Integer, "INTEGER", "BIGINT", "bigint", "BIGINT"},
    {SqlType::Real, "REAL", "DOUBLE PRECISION", "double precision", "DOUBLE"},
    {SqlType::Date, "DATE", "DATE", "date", "DATE"},
    {SqlType::Time, "TIME", "TIME", "time without time zone", "TIME"},
    {SqlType::Blob, "BLOB", "BYTEA", "bytea", "LONGBLOB"},
};

}  // namespace

const SqlTypeFacts& sqlTypeFacts(SqlType type) {
    for (const SqlTypeFacts& f : kTypeFacts) {
        if (f.type == type) return f;
    }
    return kTypeFacts[0];  // a column of no type holds only nulls: TEXT
}

const char* sqlTypeName(SqlType type) {
    // None is caught first, since the lookup would turn it into TEXT. data() serves as a C string
    // only because each name views a whole string literal.
    return type == SqlType::None ? "" : sqlTypeFacts(type).sqlite.data();
}

std::string_view declaredType(SqlDialect dialect, SqlType type) {
    const SqlTypeFacts& f = sqlTypeFacts(type);
    switch (dialect) {
        case SqlDialect::Postgresql:
            return f.postgresql;
        case SqlDialect::Mysql:
            return f.mysql;
        case SqlDialect::Sqlite:
            break;
    }
    return f.sqlite;
}

// Compares the whole name with ASCII case ignored, so a declaration with a length, such as
// VARCHAR(40), yields nullopt. PostgreSQL is matched by its shown names: "time without time zone"
// is found, "TIME" is not.
std::optional<SqlType> typeOfDeclared(SqlDialect dialect, std::string_view declared) {
    const std::string folded = asciiFolded(declared);
    for (const SqlTypeFacts& f : kTypeFacts) {
        const std::string_view name = dialect == SqlDialect::Postgresql ? f.postgresqlShown
                                      : dialect == SqlDialect::Mysql    ? f.mysql
                                                                        : f.sqlite;
        if (asciiFolded(name) == folded) return f.type;
    }
    return std::nullopt;
}

bool appendsInto(SqlType file, std::optional<SqlType> table) {
    if (!table) return false;
    // Integer may go into Real because integer columns are inferred only from values within 2^53,
    // which a double holds exactly. The reverse is refused, as a Real column may hold fractions.
    return *table == file || (file == SqlType::Integer && *table == SqlType::Real);
}

// The column names are quoted here, but the table name is inserted as given, so the caller passes
// it in the form to be shown. An empty tableType reads "without a type".
std::string appendRefusal(size_t position, std::string_view table, std::string_view tableColumn,
                          std::string_view tableType, std::string_view fileColumn,
                          std::string_view fileType) {
    std::string s = "column " + std::to_string(position) + " of table " + std::string(table) +
                    " is " + quoteIdentifier(tableColumn) + " ";
    s += tableType.empty() ? "without a type" : tableType;
    s += ", the file's is " + quoteIdentifier(fileColumn) + " " + std::string(fileType);
    return s;
}

namespace {

// The table's column that a file's column goes into, or the sentence that
// says why there is none.
std::optional<size_t> tableColumnOf(const std::string& name, const std::vector<TableColumn>& table,
                                    std::string_view quotedTable, std::string* refusal) {
    // Positions that match only with ASCII case ignored. They count only when the loop finds no
    // exact match: with table columns Name and name, the file's name takes the second, while NAME
    // matches both and is refused.
    std::vector<size_t> folded;
    const auto given = [&](size_t i) -> std::optional<size_t> {
        if (!table[i].generated) return i;
        *refusal = "table " + std::string(quotedTable) + " computes column " +
                   quoteIdentifier(table[i].name) + " (a generated column), which the file has";
        return std::nullopt;
    };
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == name) return given(i);
        if (asciiFolded(table[i].name) == asciiFolded(name)) folded.push_back(i);
    }
    if (folded.size() == 1) return given(folded[0]);
    if (folded.empty()) {
        *refusal = "table " + std::string(quotedTable) + " has no column " + quoteIdentifier(name) +
                   ", which the file has";
    } else {
        *refusal = "table " + std::string(quotedTable) + " has columns " +
                   quoteIdentifier(table[folded[0]].name) + " and " +
                   quoteIdentifier(table[folded[1]].name) + ", which both match the file's " +
                   quoteIdentifier(name) + " with ASCII case ignored";
    }
    return std::nullopt;
}

}  // namespace

// On success tableColumn[i] is the table position for fileNames[i]. On refusal the list is
// emptied, so no partial match gets out, and refusal holds the reason.
AppendColumns matchAppendColumns(const std::vector<std::string>& fileNames,
                                 const std::vector<TableColumn>& table,
                                 std::string_view quotedTable) {
    AppendColumns match;
    std::vector<bool> given(table.size(), false);
    for (const std::string& name : fileNames) {
        const std::optional<size_t> column =
            tableColumnOf(name, table, quotedTable, &match.refusal);
        if (!column) {
            match.tableColumn.clear();
            return match;
        }
        match.tableColumn.push_back(*column);
        given[*column] = true;
    }
    for (size_t i = 0; i < table.size(); ++i) {
        // Columns the file lacks are acceptable as long as they are not marked required.
        if (!given[i] && table[i].required) {
            match.tableColumn.clear();
            match.refusal = "table " + std::string(quotedTable) + " needs a value in column " +
                            quoteIdentifier(table[i].name) +
                            " (NOT NULL without a default), which the file does not have";
            return match;
        }
    }
    return match;
}

bool isWholeNumber(double v) {
    // Whole doubles above 2^53 are turned down because neighbouring integers no longer have
    // doubles of their own: 9007199254740992 passes, the next double, 2 higher, does not. Negative
    // zero fails because an integer would lose its sign.
    return std::isfinite(v) && v == std::floor(v) && std::fabs(v) <= kTwoTo53 &&
           !(v == 0 && std::signbit(v));
}

bool isWholeSecond(const smdtable_time& time) {
    if (time.valid == 0) return false;
    // Stored, so that the quotient is rounded to a double also where the
    // floating-point unit keeps more precision (x87 on 32-bit x86).
    const volatile double back = time.seconds / 86400.0;
    // Exact equality is intended: a fraction of 0.5 with 43200 seconds passes, while a fraction
    // between two seconds differs from the quotient.
    return back == time.fraction;
}

ColumnTyper::ColumnTyper(smdtable* table, bool raw) : raw_(raw) {
    const int n = smdtable_column_count(table);
    for (int i = 0; i < n; ++i) columns_.push_back({smdtable_column(table, i)->kind});
}

ColumnTyper::ColumnTyper(const std::vector<int>& kinds, bool raw) : raw_(raw) {
    for (const int kind : kinds) columns_.push_back({kind});
}

void ColumnTyper::addRow(smdtable* table) {
    // In raw mode types() looks at the kind alone, so no cell needs inspecting.
    if (raw_) return;
    for (size_t i = 0; i < columns_.size(); ++i) {
        Column& c = columns_[i];
        const int cell = static_cast<int>(i);
        switch (smdtable_cell_type(table, cell)) {
            case SMDTABLE_CELL_NUMBER:
                c.sawNumber = true;
                // Once a value has failed, later numbers in the column are no longer read.
                if (c.allWhole && !isWholeNumber(smdtable_cell_number(table, cell))) {
                    c.allWhole = false;
                }
                break;
            case SMDTABLE_CELL_DATE: {
                smdtable_date d;
                smdtable_cell_date(table, cell, &d);
                if (d.valid == 0) {
                    // A single invalid date makes the whole column Real in types(); stray counts
                    // how many such cells there were.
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

// Column i of other is folded into column into[i] here, and those positions must exist in this
// typer. Flags combine so that one failing value on either side decides: whole numbers here and a
// 0.5 there give Real. A kind already known here is kept.
void ColumnTyper::merge(const ColumnTyper& other, const std::vector<size_t>& into) {
    for (size_t i = 0; i < other.columns_.size() && i < into.size(); ++i) {
        const Column& theirs = other.columns_[i];
        Column& c = columns_[into[i]];
        if (c.kind == SMDTABLE_KIND_NONE) c.kind = theirs.kind;
        c.sawNumber = c.sawNumber || theirs.sawNumber;
        c.allWhole = c.allWhole && theirs.allWhole;
        c.allDates = c.allDates && theirs.allDates;
        c.allTimes = c.allTimes && theirs.allTimes;
        c.stray += theirs.stray;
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
                // sawNumber keeps a number column that holds only nulls at Real, since nothing in
                // it supports Integer.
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

std::vector<std::string> sqlColumnNames(smdtable* table, NameStyle style) {
    const int count = smdtable_column_count(table);
    std::vector<std::string> names;
    // A negative count must not reach the cast, where it would become a huge size.
    names.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int i = 0; i < count; ++i) {
        names.push_back(styledName(smdtable_column(table, i)->name, style));
    }
    // Names are made unique after styling, because styling can make different names equal.
    return uniqueSqlNames(names);
}

// Needs a valid date with a year of at most four digits; out takes 10 characters and the
// terminator. The year is written in two halves, so 2024 becomes 20 and 24, and year 1 becomes
// 0001.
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

// Splits seconds since midnight: 45296 gives 12 hours, 45296 / 60 % 60 = 34 minutes and 56
// seconds, written 12:34:56. Fractions of a second are not shown, which is why the typer accepts
// only whole seconds for Time.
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
