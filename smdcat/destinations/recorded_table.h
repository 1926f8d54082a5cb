// SPDX-License-Identifier: MIT
// A table passed between threads: RecordingSink takes what a reading hands a
// sink (the columns, every row, the end) and writes it as bytes to an
// OutputBuffer, the rows made ready for SQLite in batches (sqlite_rows.h) on
// the reading's thread; TableReplay hands those bytes to an SqliteSink later,
// on another thread, as if the reading had fed it, so that the sink only
// inserts the batches. This is how the readers of a parallel import feed the
// database's one writer. With the load ledger the reading's thread also
// hashes the content (query/ledger.h), which the end of the recording carries.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "destinations/sqlite_rows.h"
#include "formats/output_buffer.h"
#include "formats/sink.h"
#include "ledger.h"

namespace smdcat {

class RecordingSink final : public TableSink {
  public:
    // raw: the import's --raw, which the columns' types follow; hashContent:
    // the content hash of the ledger goes with the end.
    RecordingSink(OutputBuffer& out, bool raw, bool hashContent = false)
        : out_(out),
          raw_(raw),
          hash_(hashContent ? std::make_unique<smdquery::ledger::ContentHash>() : nullptr) {}
    void begin(const TableInfo& info, std::span<const Column> columns) override;
    void row(std::span<const Cell> cells) override;
    void end() override;
    bool ok() const override { return !out_.failed(); }

  private:
    void putRows();

    OutputBuffer& out_;
    const bool raw_;
    SqliteRows rows_;
    std::unique_ptr<smdquery::ledger::ContentHash> hash_;
};

class SqliteSink;

// Reads recorded bytes, piece by piece as drain() gives them, into a sink.
class TableReplay {
  public:
    explicit TableReplay(SqliteSink& sink);
    ~TableReplay();
    TableReplay(const TableReplay&) = delete;
    TableReplay& operator=(const TableReplay&) = delete;
    // False once the sink stopped being ok() (the rest is not handed on).
    bool take(std::string_view bytes);
    // The recording was whole: it ended as a sink ends.
    bool ended() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace smdcat
