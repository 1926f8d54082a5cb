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
    std::vector<std::string> folded;  // its columns' SQL names, ASCII case folded
    std::vector<int> kinds;
    std::vector<size_t> into;     // each of its columns' place among the table's
    std::vector<uint64_t> stray;  // per column: its values that are no date (time)
};

namespace {

std::vector<std::string> foldedNames(const std::vector<Column>& columns) {
    std::vector<std::string> names = sqlColumnNames(columns);
    for (std::string& n : names) n = smdquery::asciiFolded(n);
    return names;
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

// The file's columns against the table's (those of the first file that
// opened): the same names, in any order, of kinds that fit.
bool TableTyping::compareColumns(const Plan& plan, size_t i) {
    File& f = files_[i];
    const std::string& path = plan.options().files[i];
    if (names_.empty() && firstName_.empty()) {
        names_ = f.folded;
        kinds_ = f.kinds;
        firstName_ = displayName(path);
    }
    const std::string table = quoteIdentifier(plan.tableName(path));
    const auto refuse = [&](const std::string& difference) {
        refusal_ = fmt::format(
            "the files of table {} must have the same columns, and this one {}; nothing was "
            "written",
            table, difference);
        refusedFile_ = i;
        problem(displayName(path), refusal_);
        return false;
    };
    const bool raw = plan.options().formatOptions.raw;
    for (size_t c = 0; c < f.folded.size(); ++c) {
        size_t at = 0;
        while (at < names_.size() && names_[at] != f.folded[c]) ++at;
        if (at == names_.size()) {
            return refuse(fmt::format("has a column {}, which {} has not",
                                      quoteIdentifier(f.folded[c]), firstName_));
        }
        if (!kindsFit(kinds_[at], f.kinds[c], raw)) {
            return refuse(fmt::format("holds {} in column {}, {} {}", kindWords(f.kinds[c]),
                                      quoteIdentifier(f.folded[c]), firstName_,
                                      kindWords(kinds_[at])));
        }
        if (kinds_[at] == SMDTABLE_KIND_NONE) kinds_[at] = f.kinds[c];
        f.into.push_back(at);
    }
    for (const std::string& name : names_) {
        if (std::find(f.folded.begin(), f.folded.end(), name) == f.folded.end()) {
            return refuse(
                fmt::format("has no column {}, which {} has", quoteIdentifier(name), firstName_));
        }
    }
    return true;
}

bool TableTyping::typeAll(const Plan& plan, const smdtable_options& tables, unsigned workers,
                          bool rows) {
    const Options& options = plan.options();
    files_.assign(options.files.size(), File{});
    // First the columns of every file, which its header gives: a file that
    // differs is refused before any is read.
    for (size_t i = 0; i < files_.size() && !interrupted(); ++i) {
        const TablePtr table = openQuietly(options.files[i], tables);
        if (!table) continue;  // its load says why
        const std::vector<Column> columns = columnsOf(table.get());
        File& f = files_[i];
        f.folded = foldedNames(columns);
        for (const Column& c : columns) f.kinds.push_back(static_cast<int>(c.kind));
        f.opened = true;
        if (!compareColumns(plan, i)) return false;
    }
    if (!rows) return true;
    smdquery::ColumnTyper all(kinds_, options.formatOptions.raw);
    std::mutex merging;
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < files_.size() && !interrupted(); i = next++) {
            File& f = files_[i];
            if (!f.opened) continue;
            const TablePtr table = openQuietly(options.files[i], tables);
            if (!table || foldedNames(columnsOf(table.get())) != f.folded) continue;
            smdquery::ColumnTyper typer(table.get(), options.formatOptions.raw);
            uint64_t records = 0, rows = 0;
            int end = SMDTABLE_DONE;
            while (!(options.limit && rows >= *options.limit) && !interrupted()) {
                end = smdtable_next(table.get());
                if (end != SMDTABLE_ROW) break;
                if (records++ >= options.offset) {
                    typer.addRow(table.get());
                    ++rows;
                }
                end = SMDTABLE_DONE;
            }
            for (size_t c = 0; c < f.folded.size(); ++c) f.stray.push_back(typer.strayValues(c));
            const std::lock_guard<std::mutex> hold(merging);
            // What a damaged file gave counts too: the types fit more, never less.
            all.merge(typer, f.into);
            f.typed = end == SMDTABLE_DONE && !interrupted();
        }
    };
    const unsigned threads = std::max(1u, std::min<unsigned>(workers, files_.size()));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    types_ = all.types(options.inferIntegers);
    return true;
}

std::optional<SqlTyping> TableTyping::typingOf(size_t i, const std::vector<Column>& columns) const {
    if (i >= files_.size() || !files_[i].typed) return std::nullopt;
    const File& f = files_[i];
    if (foldedNames(columns) != f.folded) return std::nullopt;
    SqlTyping typing;
    for (const size_t at : f.into) typing.types.push_back(types_[at]);
    typing.strayValues = f.stray;
    return typing;
}

}  // namespace smdcat
