// SPDX-License-Identifier: MIT
// --nul strip|replace: PostgreSQL stores no NUL byte in a text (its COPY and
// its literals refuse one), and a code page such as UTF-7 can decode one.
// This sink hands each row on to the sink behind it with the NUL bytes of
// its texts taken out, or each written as U+FFFD, and counts them; rows
// without one go on as they are, without a copy.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/sink.h"
#include "options.h"

namespace smdcat {

class NulMendingSink final : public TableSink {
  public:
    NulMendingSink(TableSink& next, NulBytes how) : next_(next), how_(how) {}

    void begin(const TableInfo& info, std::span<const Column> columns) override {
        next_.begin(info, columns);
    }
    void row(std::span<const Cell> cells) override;
    void end() override { next_.end(); }
    void finish(bool complete) override { next_.finish(complete); }
    std::string_view failure() const override { return next_.failure(); }
    bool ok() const override { return next_.ok(); }

    // The NUL bytes taken out so far.
    uint64_t mended() const { return mended_; }
    // The note of a file with some: "note: 2 NUL bytes in texts taken out (--nul)".
    std::string note() const;

  private:
    TableSink& next_;
    const NulBytes how_;
    uint64_t mended_ = 0;
    std::vector<Cell> cells_;
    std::vector<std::string> texts_;
};

}  // namespace smdcat
