// SPDX-License-Identifier: MIT
// Rows made ready for SQLite, and the virtual table that SQLite inserts them
// from. An import does not bind and step one INSERT per row: the rows are
// gathered as the values they are stored as (NULL, INTEGER, REAL, TEXT,
// BLOB), a batch at a time, and each batch goes in with one
// INSERT ... SELECT * FROM temp.smdcat_rows_N, whose cursor reads the
// batch's bytes. A parallel import makes the batches on the reading threads,
// so that the database's one writer only inserts them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/sink.h"

struct sqlite3;

namespace smdcat {

// The values of rows, one after the other, each a tag and its bytes.
class SqliteRows {
  public:
    // A batch goes in once it holds this many rows or bytes.
    static constexpr uint64_t kBatchRows = 4096;
    static constexpr size_t kBatchBytes = 256 << 10;

    // The columns' types (format_sql.h's columnSqlTypes) and the date
    // origin; empties the batch.
    void start(std::span<const smdquery::SqlType> types, uint32_t origin);
    // One row: a cell per column, each as the import stores it in a
    // column of its type.
    void add(std::span<const Cell> cells);

    std::string_view bytes() const { return bytes_; }
    uint64_t count() const { return count_; }
    size_t columns() const { return types_.size(); }
    bool full() const { return count_ >= kBatchRows || bytes_.size() >= kBatchBytes; }
    void clear() {
        bytes_.clear();
        count_ = 0;
    }

  private:
    std::vector<smdquery::SqlType> types_;
    uint32_t origin_ = 0;
    std::string bytes_;
    uint64_t count_ = 0;
};

// What the INSERT reads: a batch's bytes, bound to it as a pointer. taken
// counts the rows that its cursor has reached, so that a failed insert can
// say which row failed (the taken-th).
struct SqliteRowBatch {
    std::string_view bytes;
    size_t columns = 0;
    uint64_t count = 0;
    uint64_t taken = 0;
};

// Registers the module smdcat_rows on the connection.
int registerSqliteRowsModule(sqlite3* db);

// The type of the pointer that is bound to the batch.
inline constexpr const char* kSqliteRowsPointer = "smdcat_rows";

// The virtual table of the batches of rows of that many columns, made when
// the connection has none yet, and the FROM clause that gives the rows of
// the batch bound to ?1.
std::string sqliteRowsTableSql(size_t columns);
std::string sqliteRowsFrom(size_t columns);

}  // namespace smdcat
