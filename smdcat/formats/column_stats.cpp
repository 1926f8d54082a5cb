// SPDX-License-Identifier: MIT
#include "formats/column_stats.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "formats/values.h"

namespace smdcat {

namespace {

// Gathers per-column statistics while a table streams through, then passes them on as a table of
// their own. begin() copies the columns and sets up zeroed counters, row() adds a row's cells to
// them through count(), and nothing reaches the target sink until end(), which sends it a whole
// table: begin, one row per source column, end. The counters and the copied columns run in
// parallel by index. Failures are those of the target sink, since counting has none of its own.
struct Counts {
    uint64_t values = 0, nulls = 0, emptyTexts = 0, numbers = 0, whole = 0, invalid = 0;
    size_t longest = 0;
    bool ordered = false;  // min and max hold a value
    double min = 0, max = 0;
};

// writeRow() fills its cells by position, so the order here must match the order of the array
// there.
const Column kStatsColumns[] = {
    {"column", ColumnKind::Text, 22, 22, 1},
    {"kind", ColumnKind::Text, 6, 6, 1},
    {"values", ColumnKind::Number, 8, 8, 3},
    {"nulls", ColumnKind::Number, 8, 8, 3},
    {"empty_texts", ColumnKind::Number, 8, 8, 3},
    {"min", ColumnKind::Text, 12, 12, 1},
    {"max", ColumnKind::Text, 12, 12, 1},
    {"longest_text", ColumnKind::Number, 8, 8, 3},
    {"declared_width", ColumnKind::Number, 8, 8, 3},
    {"whole_numbers", ColumnKind::Number, 8, 8, 3},
    {"whole_share", ColumnKind::Number, 8, 8, 3},
    {"invalid_dates_times", ColumnKind::Number, 8, 8, 3},
    {"code_page", ColumnKind::Text, 16, 16, 1},
};

// The calendar or clock conversion is run just for its success result, and the converted value is
// dropped. Kinds other than Date and Time pass.
bool validValue(ColumnKind kind, double v, uint32_t origin) {
    smdtable_date date;
    smdtable_time time;
    if (kind == ColumnKind::Date) return smdtable_date_of(v, origin, &date) != 0;
    return kind != ColumnKind::Time || smdtable_time_of(v, &time) != 0;
}

class StatsSink final : public TableSink {
  public:
    StatsSink(TableSink& out, std::string codePage) : out_(out), codePage_(std::move(codePage)) {}

    void begin(const TableInfo& info, std::span<const Column> columns) override {
        info_ = info;
        columns_.assign(columns.begin(), columns.end());
        // Fresh counters for this table, so that nothing from an earlier one carries over.
        counts_.assign(columns.size(), Counts{});
    }

    void row(std::span<const Cell> cells) override {
        for (size_t i = 0; i < cells.size(); ++i) count(columns_[i].kind, cells[i], counts_[i]);
    }

    void end() override {
        out_.begin(info_, kStatsColumns);
        for (size_t i = 0; i < columns_.size(); ++i) writeRow(columns_[i], counts_[i]);
        out_.end();
    }

    std::string_view failure() const override { return out_.failure(); }
    bool ok() const override { return out_.ok(); }

  private:
    void count(ColumnKind kind, const Cell& c, Counts& n) const {
        if (c.type == CellType::Null) {
            ++n.nulls;
            return;
        }
        // Counted before the validity check, so an invalid date is in both values and
        // invalid_dates_times.
        ++n.values;
        if (c.type == CellType::Text) {
            if (c.text.empty()) ++n.emptyTexts;
            // Length in characters, not bytes: an accented letter that takes two bytes in UTF-8
            // counts once.
            n.longest = std::max(n.longest, values::utf8Length(c.text));
            return;
        }
        const double v = c.number();
        if (kind == ColumnKind::Number) {
            ++n.numbers;
            if (smdquery::isWholeNumber(v)) ++n.whole;
        } else if (!validValue(kind, v, info_.dateOrigin)) {
            ++n.invalid;
            // An invalid date or time must not become the min or max.
            return;
        }
        // Comparisons with NaN are false, so a NaN taken as the first value would stay min and max
        // for good.
        if (std::isnan(v)) return;
        // The first value is taken whatever it is, because the initial 0 is no real minimum: for 5
        // and 7 the min is 5, not 0.
        if (!n.ordered || v < n.min) n.min = v;
        if (!n.ordered || v > n.max) n.max = v;
        n.ordered = true;
    }

    std::string shown(ColumnKind kind, double v) const {
        char text[values::kMaxValueChars];
        values::RawText how;
        return {text, values::formatRawCell(Cell::fromNumber(v), kind, info_.dateOrigin, false,
                                            text, &how)};
    }

    void writeRow(const Column& column, const Counts& n) {
        const bool text = column.kind == ColumnKind::Text;
        const std::string min = n.ordered ? shown(column.kind, n.min) : "";
        const std::string max = n.ordered ? shown(column.kind, n.max) : "";
        const auto number = [](uint64_t v) { return Cell::fromNumber(static_cast<double>(v)); };
        // A measure that does not apply to the column's kind becomes a default cell rather than a
        // misleading 0.
        const auto onlyFor = [](bool applies, Cell c) { return applies ? c : Cell{}; };
        const bool numbers = column.kind == ColumnKind::Number;
        const bool datesTimes = column.kind == ColumnKind::Date || column.kind == ColumnKind::Time;
        // Rounded to four decimals: 2 whole of 3 numbers gives 20000 / 3 = 6666.67, then 6667,
        // then 0.6667. The test for 0 avoids dividing by zero.
        const double share = n.numbers == 0 ? 0
                                            : std::round(static_cast<double>(n.whole) * 10000 /
                                                         static_cast<double>(n.numbers)) /
                                                  10000;
        const Cell cells[] = {
            Cell::fromText(column.name),
            Cell::fromText(kindName(column.kind)),
            number(n.values),
            number(n.nulls),
            onlyFor(text, number(n.emptyTexts)),
            onlyFor(n.ordered, Cell::fromText(min)),
            onlyFor(n.ordered, Cell::fromText(max)),
            onlyFor(text, number(n.longest)),
            Cell::fromNumber(column.width),
            onlyFor(numbers, number(n.whole)),
            onlyFor(numbers && n.numbers > 0, Cell::fromNumber(share)),
            onlyFor(datesTimes, number(n.invalid)),
            onlyFor(text, Cell::fromText(codePage_)),
        };
        out_.row(cells);
    }

    TableSink& out_;
    std::string codePage_;
    TableInfo info_;
    std::vector<Column> columns_;
    std::vector<Counts> counts_;
};

}  // namespace

std::unique_ptr<TableSink> makeStatsSink(TableSink& out, std::string codePage) {
    return std::make_unique<StatsSink>(out, std::move(codePage));
}

}  // namespace smdcat
