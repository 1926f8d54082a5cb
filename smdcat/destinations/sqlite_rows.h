// SPDX-License-Identifier: MIT
// Rows made ready for SQLite, and the virtual table that SQLite inserts them
// from. An import does not bind and step one INSERT per row: the rows are
// gathered as the values they are stored as (NULL, INTEGER, REAL, TEXT,
// BLOB), a batch at a time, and each batch goes in with one
// INSERT ... SELECT * FROM temp.smdcat_rows_N, whose cursor reads the
// batch's values in place. A parallel import makes the batches on the reading threads,
// so that the database's one writer only inserts them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/output_buffer.h"
#include "formats/sink.h"

struct sqlite3;

namespace smdcat {

// A batch as the INSERT reads it: count rows of columns values each, views
// of the memory that holds them. A value is its SQLite type code (a byte in
// types) and 8 bytes in values: an INTEGER's or a REAL's own, or where the
// bytes of a TEXT or BLOB lie in texts (the offset in the low 32 bits, the
// length in the high). taken counts the rows that the INSERT's cursor has
// reached, so that a failed insert can say which row failed (the taken-th).
struct SqliteRowBatch {
    static constexpr size_t kValueBytes = 8;
    std::string_view values;
    std::string_view types;
    std::string_view texts;
    size_t columns = 0;
    uint64_t count = 0;
    uint64_t taken = 0;

    // A batch that SqliteRows::record wrote, after its message tag; none
    // when the bytes are not one of that many columns.
    static std::optional<SqliteRowBatch> read(std::string_view recorded, size_t columns);
};

// The values of rows as the import stores them.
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

    SqliteRowBatch batch() const {
        return {values_, valueTypes_, texts_, types_.size(), count_, 0};
    }
    uint64_t count() const { return count_; }
    size_t columns() const { return types_.size(); }
    // Also what keeps the texts' offsets within 32 bits.
    bool full() const {
        return count_ >= kBatchRows || values_.size() + texts_.size() >= kBatchBytes;
    }
    void clear() {
        values_.clear();
        valueTypes_.clear();
        texts_.clear();
        count_ = 0;
    }
    // The batch as one message of a recording: its length (8 bytes), the
    // tag, then what SqliteRowBatch::read reads.
    void record(OutputBuffer& out, char tag) const;

  private:
    std::vector<smdquery::SqlType> types_;
    uint32_t origin_ = 0;
    std::string values_;
    std::string valueTypes_;
    std::string texts_;
    uint64_t count_ = 0;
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
