// SPDX-License-Identifier: MIT
// Reads a table that the table library has opened into a TableSink: the
// columns, then each record that the options choose as a row of cells, then
// the end. Text cells are the library's UTF-8; every cell of 8 bytes reaches
// the sink as its stored bytes, whatever its kind, so that the formats
// decide how to show it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "formats/sink.h"
#include "smdtable.h"

namespace smdcat {

struct TableCloser {
    void operator()(smdtable* t) const { smdtable_close(t); }
};
// A handle of the table library, closed when it goes.
using TablePtr = std::unique_ptr<smdtable, TableCloser>;

// The columns of an open table.
std::vector<Column> columnsOf(smdtable* table);

struct ReadOptions {
    uint64_t offset = 0;            // records to pass over before the first row
    std::optional<uint64_t> limit;  // rows to deliver at most
    // Called every kProgressEvery records with the number read so far.
    std::function<void(uint64_t records)> progress;
    static constexpr uint64_t kProgressEvery = 1024;
    // Asked after every record: true stops the reading there (interrupted).
    bool (*stop)() = nullptr;
};

struct ReadResult {
    uint64_t records = 0;       // records read from the table
    uint64_t rows = 0;          // rows handed to the sink
    bool stoppedEarly = false;  // the limit was reached (or the output failed) before the end
    bool interrupted = false;   // stop() ended the reading
    int end = SMDTABLE_DONE;    // what ended the reading: SMDTABLE_DONE or the error's code
};

// Begins the sink with the table's columns (info gets the table's date
// origin), hands it the rows, ends it. Stops after the row that reaches the
// limit, and after the row at which the sink stops being ok(). With a limit
// of 0 one record is still read, as a viewer stops only at a record's end.
ReadResult readTable(smdtable* table, TableSink& sink, TableInfo info, const ReadOptions& options);

// The SQL types of a table's columns, decided over the rows that the
// options choose (their progress is not called).
struct SqlTyping {
    std::vector<smdquery::SqlType> types;
    // Per column: the values that kept a date or time column REAL.
    std::vector<uint64_t> strayValues;
    // What ended the pass: SMDTABLE_DONE (also when the limit ended it), or
    // the error's code; the reading position is then not restored.
    int end = SMDTABLE_DONE;
    uint64_t rows = 0;     // the rows that readTable would deliver
    uint64_t records = 0;  // read by the pass
    // A file of a table that another file names (--table over several
    // files): that file's columns, which name the table's, and each of this
    // file's columns' place among them; empty otherwise.
    std::vector<Column> tableColumns;
    std::vector<size_t> tablePlaces;
};
// One pass over the rows that readTable would deliver, then back to the
// position where it began, so that readTable reads the same rows next
// (unless rewind is false: the table then stays at the end of the pass, its
// warnings of the end of the data kept, which a seek clears).
SqlTyping typeColumns(smdtable* table, const ReadOptions& options, bool raw, bool inferIntegers,
                      bool rewind = true);

}  // namespace smdcat
