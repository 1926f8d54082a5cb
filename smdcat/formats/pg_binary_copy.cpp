// SPDX-License-Identifier: MIT
#include "formats/pg_binary_copy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/values.h"
#include "pg_copy.h"

namespace smdcat {

namespace {

using smdquery::SqlType;

// Encodes table cells as rows of PostgreSQL's binary COPY format and turns such rows back into
// cells. appendRow claims an upper bound of room, writes the field count, each cell by its
// column's type and the constant suffix, then cuts the string to what was used. eightBytes
// converts the 8-byte cells and says when a type cannot hold the value; appendRow then takes the
// row back, and refusal words the reason. cellsOf walks the field lengths of a row and lets cellOf
// undo each conversion. Constant fields have to be added before the rows that should carry them.
constexpr char kSignature[] = "PGCOPY\n\377\r\n";  // and its NUL: 11 bytes
constexpr size_t kSignatureBytes = 11;
constexpr int64_t kMicrosecondsPerSecond = 1000000;

// Writes the highest of the given bytes first: 258 in 4 bytes becomes 0, 0, 1, 2. Bits above them
// are dropped, so a day count of -1 held in 64 bits goes out in 4 bytes as ff ff ff ff, still -1.
char* putBigEndian(char* p, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) *p++ = static_cast<char>(v >> (8 * i));
    return p;
}

uint64_t getBigEndian(const char* p, int bytes) {
    uint64_t v = 0;
    // Where plain char is signed, a byte above 127 would be sign-extended without this cast and
    // set all the higher bits of v.
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

char* putLength(char* p, int32_t n) { return putBigEndian(p, static_cast<uint32_t>(n), 4); }

// A field of these bytes: its length, then them.
char* putField(char* p, std::string_view bytes) {
    p = putLength(p, static_cast<int32_t>(bytes.size()));
    return std::copy(bytes.begin(), bytes.end(), p);
}

char* putEight(char* p, uint64_t v) {
    p = putLength(p, 8);
    return putBigEndian(p, v, 8);
}

// Days from 0000-03-01 of the proleptic Gregorian calendar, the server's
// calendar; only differences count.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count as the last months of the year before, which puts the leap day at
    // the end of a year.
    y -= m <= 2;
    // Integer division rounds toward zero, so negative years are shifted to round down: year -1
    // gives era -1 and yearOfEra 399, within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    // Months run from March as 0, and (153 * month + 2) / 5 is the number of days before each: 0
    // for March, 31 for April, 61 for May.
    const int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra;
}

// The value of an 8-byte cell in its column's type (a date's day count in
// the low four bytes); false when the text path would send a number that
// the type cannot hold.
bool eightBytes(const Cell& cell, BinaryType type, uint32_t origin, uint64_t* out) {
    const double v = cell.number();
    switch (type) {
        case BinaryType::Float8: {
            // The text path sends "NaN", which the server reads as its one NaN.
            const double stored = std::isnan(v) ? std::numeric_limits<double>::quiet_NaN() : v;
            std::memcpy(out, &stored, sizeof stored);
            return true;
        }
        case BinaryType::Int8:
            if (!smdquery::isWholeNumber(v)) return false;
            *out = static_cast<uint64_t>(static_cast<int64_t>(v));
            return true;
        case BinaryType::Date: {
            smdtable_date d;
            // The count is taken from the calendar date, not from the cell's day number:
            // 2000-01-01 gives 0 and 1999-12-31 gives -1, kept in two's complement in the unsigned
            // result.
            if (smdtable_date_of(v, origin, &d) == 0) return false;
            *out = static_cast<uint64_t>(daysFromCivil(d.year, d.month, d.day) -
                                         daysFromCivil(2000, 1, 1));
            return true;
        }
        case BinaryType::Time: {
            smdtable_time t;
            // The product needs 64 bits: one hour, 3600 seconds, is already 3600000000
            // microseconds, more than a signed 32-bit number holds.
            if (smdtable_time_of(v, &t) == 0) return false;
            *out = static_cast<uint64_t>(int64_t{t.seconds} * kMicrosecondsPerSecond);
            return true;
        }
        case BinaryType::Bytea:
        case BinaryType::Text:
            break;
    }
    return false;
}

// Room a cell can take in a row, its length included.
size_t fieldBound(const Cell& cell) {
    // This must never be too small, since appendRow writes through a bare pointer into the room it
    // adds up from here. The bound for Raw8 also covers a number spelled out in a text column.
    switch (cell.type) {
        case CellType::Null:
            return 4;
        case CellType::Text:
            return 4 + cell.text.size();
        case CellType::Raw8:
            break;
    }
    return 4 + values::kMaxValueChars + 4;
}

// The cell that a field of that type was made of.
Cell cellOf(std::string_view bytes, BinaryType type, uint32_t origin) {
    if (type == BinaryType::Text) return Cell::fromText(bytes);
    Cell cell;
    // A length that does not match the type makes the field a text cell, so the fixed-size reads
    // below never run past its end.
    if (bytes.size() != (type == BinaryType::Date ? 4u : 8u)) return Cell::fromText(bytes);
    const uint64_t v = getBigEndian(bytes.data(), static_cast<int>(bytes.size()));
    switch (type) {
        case BinaryType::Bytea:
            cell.type = CellType::Raw8;
            // Copied from the field and not from v, because raw keeps the bytes in file order
            // while v is already a number in the machine's order.
            std::memcpy(cell.raw.data(), bytes.data(), 8);
            return cell;
        case BinaryType::Float8: {
            double d;
            std::memcpy(&d, &v, sizeof d);
            return Cell::fromNumber(d);
        }
        case BinaryType::Int8:
            return Cell::fromNumber(static_cast<double>(static_cast<int64_t>(v)));
        case BinaryType::Date: {
            // Day 0 of the origin as the field counts it: the rest follows.
            uint64_t zero = 0;
            eightBytes(Cell::fromNumber(0), BinaryType::Date, origin, &zero);
            // Narrowed to 32 bits and then made signed, so that ff ff ff ff reads as -1 and not as
            // 4294967295.
            const auto days = static_cast<int32_t>(static_cast<uint32_t>(v));
            // If day 0 is 1999-12-31, zero is -1, and a field of 9 gives back the cell value 10.
            return Cell::fromNumber(static_cast<double>(days) -
                                    static_cast<double>(static_cast<int64_t>(zero)));
        }
        case BinaryType::Time: {
            // Whole seconds, as appendRow wrote them.
            const int64_t seconds = static_cast<int64_t>(v) / kMicrosecondsPerSecond;
            // A time cell is a fraction of a day: 43200 seconds give 0.5.
            return Cell::fromNumber(static_cast<double>(seconds) / 86400.0);
        }
        case BinaryType::Text:
            break;
    }
    return Cell::fromText(bytes);
}

}  // namespace

BinaryType binaryTypeOf(SqlType type) {
    switch (type) {
        case SqlType::Integer:
            return BinaryType::Int8;
        case SqlType::Real:
            return BinaryType::Float8;
        case SqlType::Date:
            return BinaryType::Date;
        case SqlType::Time:
            return BinaryType::Time;
        case SqlType::Blob:
            return BinaryType::Bytea;
        case SqlType::Text:
        case SqlType::None:
            break;
    }
    return BinaryType::Text;
}

std::string_view binaryTypeName(BinaryType type) {
    switch (type) {
        case BinaryType::Int8:
            return "bigint";
        case BinaryType::Float8:
            return "double precision";
        case BinaryType::Date:
            return "date";
        case BinaryType::Time:
            return "time without time zone";
        case BinaryType::Bytea:
            return "bytea";
        case BinaryType::Text:
            break;
    }
    return "text";
}

// fields_ is counted from the member, because the parameter has been moved from by then; this
// relies on columns_ being declared before fields_.
BinaryCopyRows::BinaryCopyRows(std::vector<BinaryType> columns, uint32_t origin)
    : columns_(std::move(columns)),
      origin_(origin),
      fields_(static_cast<uint16_t>(columns_.size())) {}

// The field is encoded once here, and appendRow only copies its bytes. fields_ grows along with
// the suffix because each row starts with that count.
void BinaryCopyRows::addConstantText(std::string_view text) {
    char length[4];
    putLength(length, static_cast<int32_t>(text.size()));
    suffix_.append(length, sizeof length);
    suffix_.append(text);
    ++fields_;
}

void BinaryCopyRows::appendHeader(std::string& out) {
    out.append(kSignature, kSignatureBytes);
    out.append(8, '\0');  // no flags, no header extension
}

// A field count of -1 where the next row's count would stand marks the end of the data.
void BinaryCopyRows::appendTrailer(std::string& out) { out.append("\xff\xff", 2); }

bool BinaryCopyRows::appendRow(std::string& out, std::span<const Cell> cells,
                               size_t* column) const {
    size_t bound = 2 + suffix_.size();
    for (const Cell& c : cells) bound += fieldBound(c);
    const size_t start = out.size();
    // All the room is claimed before p is taken, since growing out later could move its bytes and
    // leave p dangling.
    out.resize(start + bound);
    char* p = putBigEndian(out.data() + start, fields_, 2);
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& cell = cells[i];
        // A cell beyond the known columns goes as Float8; refusal and cellsOf assume the same, so
        // the three have to change together.
        const BinaryType type = i < columns_.size() ? columns_[i] : BinaryType::Float8;
        bool fits = true;
        switch (cell.type) {
            case CellType::Null:
                p = putLength(p, -1);
                break;
            case CellType::Text:
                // Text is not parsed into a number or date: in a column of another type it refuses
                // the row.
                fits = type == BinaryType::Text;
                if (fits) p = putField(p, cell.text);
                break;
            case CellType::Raw8:
                if (type == BinaryType::Bytea) {
                    p = putField(p, {reinterpret_cast<const char*>(cell.raw.data()), 8});
                } else if (type == BinaryType::Text) {
                    // The number as the text path spells it (no escapes in it).
                    std::string text;
                    smdquery::appendCopyCell(text, cell, SqlType::Text, origin_);
                    p = putField(p, text);
                } else {
                    uint64_t bits = 0;
                    fits = eightBytes(cell, type, origin_, &bits);
                    if (fits && type == BinaryType::Date) {
                        // A date is four bytes: its day count fits them.
                        p = putLength(p, 4);
                        p = putBigEndian(p, bits, 4);
                    } else if (fits) {
                        p = putEight(p, bits);
                    }
                }
                break;
        }
        if (!fits) {
            // Removes the fields already written as well, so out ends with the last whole row.
            out.resize(start);
            *column = i;
            return false;
        }
    }
    std::memcpy(p, suffix_.data(), suffix_.size());
    p += suffix_.size();
    out.resize(static_cast<size_t>(p - out.data()));
    return true;
}

std::string BinaryCopyRows::refusal(const Cell& cell, size_t column) const {
    const BinaryType type = column < columns_.size() ? columns_[column] : BinaryType::Float8;
    std::string value;
    if (cell.type == CellType::Text) {
        value = '"' + values::visible(cell.text) + '"';
    } else {
        // Spelled as Real whatever the column's type is, since the value has just failed to be one
        // of that type.
        smdquery::appendCopyCell(value, cell, SqlType::Real, origin_);
    }
    return fmt::format("{} is not a value of type {}", value, binaryTypeName(type));
}

bool BinaryCopyRows::cellsOf(std::string_view row, size_t count, std::vector<Cell>* cells) const {
    cells->clear();
    size_t at = 2;  // the number of fields
    for (size_t i = 0; i < count; ++i) {
        if (row.size() < at + 4) return false;
        const auto length = static_cast<int32_t>(getBigEndian(row.data() + at, 4));
        at += 4;
        // A null has no bytes after its length, so at already stands at the next field.
        if (length < 0) {
            cells->emplace_back();
            continue;
        }
        // The check above keeps at within row.size(), so this subtraction cannot wrap around.
        if (row.size() - at < static_cast<size_t>(length)) return false;
        const BinaryType type = i < columns_.size() ? columns_[i] : BinaryType::Float8;
        cells->push_back(cellOf(row.substr(at, static_cast<size_t>(length)), type, origin_));
        at += static_cast<size_t>(length);
    }
    // Whatever follows the first count fields is left unread, which is how the constant fields
    // stay out of the cells.
    return true;
}

}  // namespace smdcat
