// SPDX-License-Identifier: MIT
// A table passed between threads: RecordingSink takes what a reading hands a
// sink (the columns, every row, the end) and writes it as bytes to an
// OutputBuffer; replayTable hands those bytes to another sink later, on
// another thread, as if that sink had been fed by the reading itself. This
// is how the readers of a parallel import feed the database's one writer.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "formats/output_buffer.h"
#include "formats/sink.h"

namespace smdcat {

class RecordingSink final : public TableSink {
  public:
    explicit RecordingSink(OutputBuffer& out) : out_(out) {}
    void begin(const TableInfo& info, std::span<const Column> columns) override;
    void row(std::span<const Cell> cells) override;
    void end() override;
    bool ok() const override { return !out_.failed(); }

  private:
    OutputBuffer& out_;
};

// Reads recorded bytes, piece by piece as drain() gives them, into a sink.
class TableReplay {
  public:
    explicit TableReplay(TableSink& sink);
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
