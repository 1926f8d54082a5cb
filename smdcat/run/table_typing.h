// SPDX-License-Identifier: MIT
// The types of one table made of several files (--table over several files):
// a pass over every file before any is written, so that the table's types
// fit all of them. An empty column fits any type, a whole-number column
// whose values are fractions in another file is REAL (DOUBLE PRECISION) in
// all, a date or time column with a value that is no date (time) in any
// file keeps its numbers in all. Files whose columns differ (in their
// names, ASCII case ignored, their number or their kinds) are refused
// before anything is written; their order may differ, as the rows go into
// the table's columns by name. Each file is opened and read once for this,
// N at a time, in memory that does not grow with the rows. A table that is
// in the database already has its types, and takes each file that it has
// columns for (as --append does): then there is no pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "column_types.h"
#include "plan.h"
#include "run/read_table.h"

namespace smdcat {

class TableTyping {
  public:
    TableTyping();
    ~TableTyping();
    TableTyping(const TableTyping&) = delete;
    TableTyping& operator=(const TableTyping&) = delete;

    // The pass is wanted: the files go into one table whose types smdcat
    // decides (a database, SQL text).
    static bool wanted(const Plan& plan);

    // Opens every file of the plan, `workers` at a time, compares its
    // columns with the first's and reads its rows for the types. False when
    // a file differs: the sentence is said then, naming the first such file
    // in the files' order, and kept in refusal(). An interruption ends the
    // pass early (the run then reaches no file). Without rows (the table is
    // there already and stays) nothing is read, and every file types itself.
    bool typeAll(const Plan& plan, const smdtable_options& tables, unsigned workers, bool rows);
    const std::string& refusal() const { return refusal_; }
    size_t refusedFile() const { return refusedFile_; }

    // The types of file i's columns (in its own order) and the values of its
    // own that kept a date or time column REAL; nothing when the pass did
    // not read it whole, or its columns are not those it had then (the file
    // then types itself).
    std::optional<SqlTyping> typingOf(size_t file, const std::vector<Column>& columns) const;

    // No file before file i was read whole by the pass, without a warning
    // and without text that --strict-encoding refuses, so none before it
    // commits: SQL text makes the table in file i's transaction too. False
    // when there was no pass.
    bool noneCommitsBefore(size_t file) const;

  private:
    struct File;
    std::optional<std::string> difference(size_t file, bool raw);
    bool takeColumns(size_t file, smdtable* table);
    bool refuseFirstDifference(const Plan& plan, const smdtable_options& tables,
                               std::vector<int> kinds);
    static bool typeRows(smdtable* table, const Options& options, smdquery::ColumnTyper& typer,
                         const std::atomic<bool>& stop);

    NameStyle style_ = NameStyle::AsIs;  // --names
    std::vector<std::string> names_;     // the table's columns, ASCII case folded
    std::vector<std::string> spelled_;   // and as the first file spells them
    std::vector<int> kinds_;             // SMDTABLE_KIND_* of each
    std::vector<Column> columns_;        // of the first file, which name the table's
    std::string firstName_;              // the file that gave them, as messages name it
    std::vector<smdquery::SqlType> types_;
    std::vector<File> files_;
    std::string refusal_;
    size_t refusedFile_ = 0;
};

}  // namespace smdcat
