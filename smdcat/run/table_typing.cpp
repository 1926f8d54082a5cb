// SPDX-License-Identifier: MIT
#include "run/table_typing.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "formats/format_sql.h"
#include "run/input.h"
#include "run/interrupt.h"

namespace smdcat {

struct TableTyping::File {
    bool opened = false;              // the first look found its columns
    bool typed = false;               // the pass read it whole
    bool commits = false;             // its load commits: no warning, no --strict-encoding refusal
    std::vector<std::string> names;   // its columns' SQL names (as messages say them)
    std::vector<std::string> folded;  // and ASCII case folded
    std::vector<int> kinds;
    std::vector<size_t> into;     // each of its columns' place among the table's
    std::vector<uint64_t> stray;  // per column: its values that are no date (time)
};

namespace {

// The names the table's columns get (in the style of --names), folded.
std::vector<std::string> folded(std::vector<std::string> names) {
    for (std::string& n : names) n = smdquery::asciiFolded(n);
    return names;
}

std::vector<std::string> foldedNames(const std::vector<Column>& columns, NameStyle style) {
    return folded(sqlColumnNames(columns, std::string::npos, style));
}

const char* kindWords(int kind) {
    switch (kind) {
        case SMDTABLE_KIND_TEXT:
            return "texts";
        case SMDTABLE_KIND_NUMBER:
            return "numbers";
        case SMDTABLE_KIND_DATE:
            return "dates";
        case SMDTABLE_KIND_TIME:
            return "times";
        default:
            return "no values";
    }
}

// Two kinds go into one column: the same, or one that carries no values;
// with raw, every 8-byte kind is a BLOB alike.
bool kindsFit(int a, int b, bool raw) {
    if (a == b || a == SMDTABLE_KIND_NONE || b == SMDTABLE_KIND_NONE) return true;
    return raw && a != SMDTABLE_KIND_TEXT && b != SMDTABLE_KIND_TEXT;
}

TablePtr openQuietly(const std::string& path, const smdtable_options& tables) {
    smdtable* t = nullptr;
    const int rc = smdtable_open(path.c_str(), &tables, &t);
    TablePtr table(t);
    if (rc != SMDTABLE_OK) table.reset();
    return table;
}

bool interrupted() { return interruption() != 0; }

}  // namespace

TableTyping::TableTyping() = default;
TableTyping::~TableTyping() = default;

bool TableTyping::wanted(const Plan& plan) {
    const Options& options = plan.options();
    return plan.wantsSqlTypes() && options.mode == Mode::Data &&
           !options.formatOptions.sql.table.empty() && options.files.size() > 1;
}

// How file i's columns differ from the table's (those of the first file
// that opened): the same names in any order, of kinds that fit; nothing
// when they do not differ. Fills the file's places among the table's
// columns, and gives a column that had no kind the file's.
std::optional<std::string> TableTyping::difference(size_t i, bool raw) {
    File& f = files_[i];
    f.into.clear();
    for (size_t c = 0; c < f.folded.size(); ++c) {
        const auto at = std::find(names_.begin(), names_.end(), f.folded[c]) - names_.begin();
        if (static_cast<size_t>(at) == names_.size()) {
            return fmt::format("has a column {}, which {} has not", quoteIdentifier(f.names[c]),
                               firstName_);
        }
        if (!kindsFit(kinds_[at], f.kinds[c], raw)) {
            return fmt::format("holds {} in column {}, {} {}", kindWords(f.kinds[c]),
                               quoteIdentifier(f.names[c]), firstName_, kindWords(kinds_[at]));
        }
        if (kinds_[at] == SMDTABLE_KIND_NONE) kinds_[at] = f.kinds[c];
        f.into.push_back(static_cast<size_t>(at));
    }
    for (size_t at = 0; at < names_.size(); ++at) {
        if (std::find(f.folded.begin(), f.folded.end(), names_[at]) == f.folded.end()) {
            return fmt::format("has no column {}, which {} has", quoteIdentifier(spelled_[at]),
                               firstName_);
        }
    }
    return std::nullopt;
}

// File i's columns, from its header; false when it does not open (its load
// says why).
bool TableTyping::takeColumns(size_t i, smdtable* table) {
    File& f = files_[i];
    const std::vector<Column> columns = columnsOf(table);
    f.names = sqlColumnNames(columns, std::string::npos, style_);
    f.folded = folded(f.names);
    f.kinds.clear();
    for (const Column& c : columns) f.kinds.push_back(static_cast<int>(c.kind));
    f.opened = true;
    return true;
}

// The files' headers in their order, for the first that differs: said, and
// false. (Which file a parallel pass met first may be a later one.)
bool TableTyping::refuseFirstDifference(const Plan& plan, const smdtable_options& tables,
                                        std::vector<int> kinds) {
    const Options& options = plan.options();
    kinds_ = std::move(kinds);
    for (size_t i = 0; i < files_.size() && !interrupted(); ++i) {
        const TablePtr table = openQuietly(options.files[i], tables);
        if (!table || !takeColumns(i, table.get())) continue;
        const std::optional<std::string> differs = difference(i, options.formatOptions.raw);
        if (!differs) continue;
        const std::string path = displayName(options.files[i]);
        refusal_ = fmt::format(
            "the files of table {} must have the same columns, and this one {}; nothing was "
            "written",
            quoteIdentifier(plan.tableName(options.files[i])), *differs);
        refusedFile_ = i;
        problem(path, refusal_);
        return false;
    }
    return true;
}

// The rows of one open file into its typer, as readTable would deliver them;
// false when the reading did not end well (or was stopped).
bool TableTyping::typeRows(smdtable* table, const Options& options, smdquery::ColumnTyper& typer,
                           const std::atomic<bool>& stop) {
    uint64_t records = 0, rows = 0;
    while (!(options.limit && rows >= *options.limit)) {
        if (interrupted() || stop) return false;
        const int rc = smdtable_next(table);
        if (rc != SMDTABLE_ROW) return rc == SMDTABLE_DONE;
        if (records++ >= options.offset) {
            typer.addRow(table);
            ++rows;
        }
    }
    return true;
}

bool TableTyping::typeAll(const Plan& plan, const smdtable_options& tables, unsigned workers,
                          bool rows) {
    // A table that is there already takes each file that it has columns
    // for, whatever the others have.
    if (!rows) return true;
    const Options& options = plan.options();
    const bool raw = options.formatOptions.raw;
    style_ = options.formatOptions.sql.names;
    files_.assign(options.files.size(), File{});
    for (size_t i = 0; i < files_.size() && firstName_.empty() && !interrupted(); ++i) {
        const TablePtr table = openQuietly(options.files[i], tables);
        if (!table || !takeColumns(i, table.get())) continue;
        names_ = files_[i].folded;
        spelled_ = files_[i].names;
        columns_ = columnsOf(table.get());
        kinds_ = files_[i].kinds;
        firstName_ = displayName(options.files[i]);
    }
    const std::vector<int> firstKinds = kinds_;
    smdquery::ColumnTyper all(kinds_, raw);
    std::mutex shared;  // kinds_, all, and the files' places
    std::atomic<bool> differs{false};
    std::atomic<size_t> next{0};
    // Each file opened once: its header compared, then its rows typed.
    const auto work = [&] {
        for (size_t i = next++; i < files_.size() && !interrupted() && !differs; i = next++) {
            const TablePtr table = openQuietly(options.files[i], tables);
            if (!table) continue;
            {
                const std::lock_guard<std::mutex> hold(shared);
                if (!takeColumns(i, table.get()) || difference(i, raw)) {
                    differs = true;
                    break;
                }
            }
            smdquery::ColumnTyper typer(table.get(), raw);
            const bool whole = typeRows(table.get(), options, typer, differs);
            File& f = files_[i];
            for (size_t c = 0; c < f.folded.size(); ++c) f.stray.push_back(typer.strayValues(c));
            const std::lock_guard<std::mutex> hold(shared);
            // What a damaged file gave counts too: the types fit more, never less.
            all.merge(typer, f.into);
            f.typed = whole;
            f.commits = whole && smdtable_warning_count(table.get()) == 0 &&
                        !(options.strictEncoding && smdtable_undecodable_bytes(table.get()) > 0);
        }
    };
    const unsigned threads = std::max(1u, std::min<unsigned>(workers, files_.size()));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (differs) {
        const bool none = refuseFirstDifference(plan, tables, firstKinds);
        // Files that changed meanwhile: each types itself.
        for (File& f : files_) f.typed = f.commits = false;
        return none;
    }
    types_ = all.types(options.inferIntegers);
    return true;
}

bool TableTyping::noneCommitsBefore(size_t i) const {
    if (i >= files_.size()) return false;
    return std::none_of(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(i),
                        [](const File& f) { return f.commits; });
}

std::optional<SqlTyping> TableTyping::typingOf(size_t i, const std::vector<Column>& columns) const {
    if (i >= files_.size() || !files_[i].typed) return std::nullopt;
    const File& f = files_[i];
    if (foldedNames(columns, style_) != f.folded) return std::nullopt;
    SqlTyping typing;
    for (const size_t at : f.into) typing.types.push_back(types_[at]);
    typing.strayValues = f.stray;
    typing.tableColumns = columns_;
    typing.tablePlaces = f.into;
    return typing;
}

}  // namespace smdcat
