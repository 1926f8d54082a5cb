// SPDX-License-Identifier: MIT
// --on-error rows into a server that takes rows in batches (PostgreSQL's
// COPY): the rows of one batch kept as they were sent, so that a batch the
// server refuses can be split and sent again. A refused batch is halved and
// each half sent on its own, inside a savepoint of its own, down to the rows
// that the server refuses alone: a refused row costs about log2(n) sends of
// the batch's rows, and a batch without one a single send. When the server
// says which row of a send it refused (PostgreSQL's "line N" of a COPY), the
// rows before it go in at once and the rest are sent on; after a few such
// rows in one batch the halving takes over, so that many refused rows never
// cost each a send of the whole batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smdcat {

class RowBatch {
  public:
    // One row: its record number and its text as the server takes it.
    void add(uint64_t record, std::string_view sent);
    size_t size() const { return rows_.size(); }
    size_t bytes() const { return sent_.size(); }
    bool empty() const { return rows_.empty(); }
    void clear();

    // The text of rows [from, to), one after another.
    std::string_view sent(size_t from, size_t to) const;
    // All of it from a byte on: what was not yet sent.
    std::string_view sentFrom(size_t byte) const { return std::string_view(sent_).substr(byte); }
    uint64_t record(size_t row) const { return rows_[row].record; }

  private:
    struct Row {
        uint64_t record;
        size_t sentEnd;  // end of its text in sent_
    };
    std::vector<Row> rows_;
    std::string sent_;
};

// Why the server refused a send: its words, and the 1-based row of the send
// that it refused when it says so (0 when it does not).
struct Refusal {
    std::string reason;
    size_t row = 0;
};

// Sends rows [from, to) of the batch: send returns nothing when the server
// took them, or its refusal (having undone them). With refused, the rows
// were sent already and that was the server's answer. Refused rows go to
// reject with the server's reason for each. A false from reject (the rows
// cannot be set aside), or failed() true after a send (the server is gone),
// ends it: false.
using BatchSend = std::function<std::optional<Refusal>(std::string_view rows)>;
using RowReject = std::function<bool(size_t row, const std::string& reason)>;
bool sendSplitting(const RowBatch& batch, size_t from, size_t to, const BatchSend& send,
                   const RowReject& reject, const std::function<bool()>& failed,
                   std::optional<Refusal> refused = std::nullopt);

}  // namespace smdcat
