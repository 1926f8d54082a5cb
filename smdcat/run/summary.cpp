// SPDX-License-Identifier: MIT
#include "run/summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/formats.h"
#include "formats/values.h"
#include "run/input.h"
#include "run/messages.h"
#include "terminal/terminal.h"

namespace smdcat {

namespace {

// What a count that is not known shows.
constexpr std::string_view kUnknown = "-";

// The statuses that the lines show: the manifest's, in their order, and
// "not reached" for a file that the run stopped before.
constexpr size_t kStatuses = static_cast<size_t>(FileStatus::Failed) + 2;
constexpr size_t kNotReachedIndex = kStatuses - 1;

size_t statusIndex(const ManifestEntry& e) {
    return notReached(e) ? kNotReachedIndex : static_cast<size_t>(e.status);
}

std::string_view statusName(size_t i) {
    return i == kNotReachedIndex ? kNotReached : fileStatusName(static_cast<FileStatus>(i));
}

// Worth a line of its own before the others when not every file has one.
bool wentWrong(const ManifestEntry& e) {
    return e.status == FileStatus::Damaged || e.status == FileStatus::Refused ||
           e.status == FileStatus::Failed;
}

// "0.04s", "12.3s", "3m07s".
std::string timeText(double seconds) {
    if (seconds < 9.995) return fmt::format("{:.2f}s", seconds);
    if (seconds < 59.95) return fmt::format("{:.1f}s", seconds);
    return terminal::duration(seconds);
}

// The files and their counts that one line adds up.
struct Tally {
    size_t files = 0;
    uint64_t read = 0;
    uint64_t written = 0;
    uint64_t rejected = 0;
    std::array<size_t, kStatuses> statuses{};

    void add(const ManifestEntry& e) {
        ++files;
        read += e.recordsRead;
        written += e.recordsWritten;
        rejected += e.rowsRejected;
        ++statuses[statusIndex(e)];
    }
    // The one status of all the files, or nothing when they differ.
    std::string_view sameStatus() const {
        std::string_view one;
        for (size_t i = 0; i < kStatuses; ++i) {
            if (statuses[i] == 0) continue;
            if (!one.empty()) return {};
            one = statusName(i);
        }
        return one;
    }
    // "3 converted, 1 failed".
    std::string statusCounts() const {
        std::string s;
        for (size_t i = 0; i < kStatuses; ++i) {
            if (statuses[i] == 0) continue;
            if (!s.empty()) s += ", ";
            s += fmt::format("{} {}", statuses[i], statusName(i));
        }
        return s;
    }
};

// One line of the summary as the table view gets it: texts, and counts that
// are known or not.
struct Line {
    std::string file;
    std::string destination;
    std::optional<uint64_t> read, written, rejected;
    std::string status;
    std::string time;
};

Line fileLine(const ManifestEntry& e) {
    Line l;
    l.file = displayName(e.file);
    l.destination = e.destination;
    // A file whose header was never read has no counts to show.
    if (e.recordsDeclared) {
        l.read = e.recordsRead;
        l.written = e.recordsWritten;
        l.rejected = e.rowsRejected;
    }
    l.status = statusName(statusIndex(e));
    l.time = timeText(e.seconds);
    return l;
}

Line tallyLine(std::string label, const Tally& t, std::string time) {
    Line l;
    l.file = std::move(label);
    l.read = t.read;
    l.written = t.written;
    l.rejected = t.rejected;
    l.status = t.sameStatus();
    l.time = std::move(time);
    return l;
}

// Which files get a line of their own: every one when they fit, else those
// that went wrong first and then the others, up to kSummaryFileLines.
std::vector<bool> filesShown(const std::vector<ManifestEntry>& files) {
    std::vector<bool> shown(files.size(), files.size() <= kSummaryFileLines);
    if (files.size() <= kSummaryFileLines) return shown;
    const auto wrong = static_cast<size_t>(std::count_if(files.begin(), files.end(), wentWrong));
    size_t wrongLeft = std::min(wrong, kSummaryFileLines);
    size_t othersLeft = kSummaryFileLines - wrongLeft;
    for (size_t i = 0; i < files.size(); ++i) {
        size_t& left = wentWrong(files[i]) ? wrongLeft : othersLeft;
        if (left == 0) continue;
        shown[i] = true;
        --left;
    }
    return shown;
}

// The columns of the summary: which ones the target has, and what they are called.
struct Layout {
    bool destination;    // the table or output file of each file
    bool rejected;       // rows set aside (--sqlite, --postgres)
    const char* target;  // the destination's title
    const char* written;
};

Layout layoutFor(Target target) {
    switch (target) {
        case Target::Sqlite:
        case Target::Postgresql:
            return {true, true, "table", "loaded"};
        case Target::Directory:
            return {true, false, "output", "written"};
        case Target::StandardOutput:
            break;
    }
    return {false, false, "", "written"};
}

size_t visibleWidth(std::string_view text) { return terminal::displayWidth(values::visible(text)); }

size_t countWidth(const std::optional<uint64_t>& n) {
    return n ? fmt::formatted_size("{}", *n) : kUnknown.size();
}

// The table view's columns for the lines: each as wide as its widest text.
std::vector<Column> columnsFor(const Layout& layout, const std::vector<Line>& lines) {
    std::vector<Column> columns;
    const auto add = [&](const char* name, ColumnKind kind, auto widthOf) {
        size_t widest = 1;
        for (const Line& l : lines) widest = std::max(widest, widthOf(l));
        Column c;
        c.name = name;
        c.kind = kind;
        c.displayWidth = static_cast<int32_t>(std::min<size_t>(widest, INT32_MAX));
        columns.push_back(std::move(c));
    };
    add("file", ColumnKind::Text, [](const Line& l) { return visibleWidth(l.file); });
    if (layout.destination) {
        add(layout.target, ColumnKind::Text,
            [](const Line& l) { return visibleWidth(l.destination); });
    }
    add("records", ColumnKind::Number, [](const Line& l) { return countWidth(l.read); });
    add(layout.written, ColumnKind::Number, [](const Line& l) { return countWidth(l.written); });
    if (layout.rejected) {
        add("rejected", ColumnKind::Number, [](const Line& l) { return countWidth(l.rejected); });
    }
    add("status", ColumnKind::Text, [](const Line& l) { return visibleWidth(l.status); });
    add("time", ColumnKind::Text, [](const Line& l) { return visibleWidth(l.time); });
    return columns;
}

Cell countCell(const std::optional<uint64_t>& n) {
    return n ? Cell::fromNumber(static_cast<double>(*n)) : Cell{};
}

// The cells that the columns take side by side, with their gaps.
size_t lineWidth(const std::vector<Column>& columns) {
    size_t cells = 2 * (columns.size() - 1);
    for (const Column& c : columns) {
        cells += std::max(static_cast<size_t>(c.displayWidth), c.name.size());
    }
    return cells;
}

// On a terminal too narrow for every column, the table (mostly the file's
// own name) and then a column of rejected rows that are all none go first,
// before the table view narrows what is left.
std::vector<Column> columnsFitting(Layout& layout, const std::vector<Line>& lines, size_t width) {
    std::vector<Column> columns = columnsFor(layout, lines);
    const auto tooWide = [&] { return width != 0 && lineWidth(columns) > width; };
    if (tooWide() && layout.destination) {
        layout.destination = false;
        columns = columnsFor(layout, lines);
    }
    const bool noneRejected = std::all_of(
        lines.begin(), lines.end(), [](const Line& l) { return l.rejected.value_or(0) == 0; });
    if (tooWide() && layout.rejected && noneRejected) {
        layout.rejected = false;
        columns = columnsFor(layout, lines);
    }
    return columns;
}

void writeLines(Layout layout, const std::vector<Line>& lines, size_t width) {
    OutputBuffer out(stderr);
    FormatOptions format;
    format.nullText = kUnknown;
    format.fitWidth = width;
    const std::unique_ptr<TableSink> sink = makeSink(Format::Table, out, format);
    const std::vector<Column> columns = columnsFitting(layout, lines, width);
    sink->begin(TableInfo{}, columns);
    std::vector<Cell> cells;
    for (const Line& l : lines) {
        cells.clear();
        cells.push_back(Cell::fromText(l.file));
        if (layout.destination) cells.push_back(Cell::fromText(l.destination));
        cells.push_back(countCell(l.read));
        cells.push_back(countCell(l.written));
        if (layout.rejected) cells.push_back(countCell(l.rejected));
        cells.push_back(Cell::fromText(l.status));
        cells.push_back(Cell::fromText(l.time));
        sink->row(cells);
    }
    sink->end();
    out.flush();
    std::clearerr(stderr);  // a summary that cannot go out costs only itself
}

// How a signal stopped the run, after the table.
std::string stopLine(int signal) {
    if (signal == SIGPIPE) return "the run stopped: standard output was closed";
    return fmt::format("the run was interrupted ({})", strsignal(signal));
}

// A line of text after the table, cut as the table's cells are to fit the
// width (0: no limit).
void writeLine(std::string text, size_t width) {
    if (width > 0 && terminal::displayWidth(text) > width) {
        text.resize(terminal::prefixFitting(text, width - 1));
        text += terminal::kEllipsis;
    }
    writeStandardError(text + "\n");
}

std::string_view files(size_t n) { return n == 1 ? "file" : "files"; }

void writeTable(const Plan& plan, const Manifest& manifest, double seconds) {
    const std::vector<bool> shown = filesShown(manifest.files);
    std::vector<Line> lines;
    Tally all, rest;
    for (size_t i = 0; i < manifest.files.size(); ++i) {
        const ManifestEntry& e = manifest.files[i];
        all.add(e);
        if (shown[i]) {
            lines.push_back(fileLine(e));
        } else {
            rest.add(e);
        }
    }
    if (rest.files > 0) {
        lines.push_back(
            tallyLine(fmt::format("... {} more {}", rest.files, files(rest.files)), rest, ""));
    }
    lines.push_back(tallyLine(fmt::format("total: {} {}", all.files, files(all.files)), all,
                              timeText(seconds)));
    const size_t width = plan.options().summaryWidth;
    writeLines(layoutFor(plan.target()), lines, width);
    if (all.sameStatus().empty()) writeLine(all.statusCounts(), width);
    if (manifest.signal != 0) writeLine(stopLine(manifest.signal), width);
}

// The document with its C1 controls (U+0080 to U+009F, which JSON leaves as
// they are) as \u escapes, so that none reaches a terminal as a control.
std::string withoutC1Controls(const std::string& json) {
    std::string s;
    s.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        if (static_cast<unsigned char>(json[i]) == 0xC2 && next >= 0x80 && next <= 0x9F) {
            s += fmt::format("\\u{:04x}", next);
            ++i;
            continue;
        }
        s += json[i];
    }
    return s;
}

}  // namespace

void writeSummary(const Plan& plan, const Manifest& manifest, double seconds) {
    switch (plan.options().summary) {
        case Summary::None:
            return;
        case Summary::Table:
            writeTable(plan, manifest, seconds);
            return;
        case Summary::Json:
            writeStandardError(withoutC1Controls(manifestJson(manifest)));
            return;
    }
}

}  // namespace smdcat
