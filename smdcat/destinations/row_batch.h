// SPDX-License-Identifier: MIT
// --on-error rows into a server that takes rows a batch at a time and
// refuses a batch whole (PostgreSQL's COPY): the rows of one batch kept as
// they were sent, and the way to find the rows of a refused batch that the
// server refuses, without sending each row on its own.
//
// Each send is undone whole when the server refuses it (a savepoint). A
// refusal that names its row (PostgreSQL's "line N" of a COPY) says that
// the server took the rows before it: they are sent again as one, the named
// row is set aside, and the rest is sent on, as one after the first refused
// row of a batch; after more, in sends twice as long as the distance
// between the last two refused rows (at least 64 rows), which double while
// the server takes them. A refusal that names no row halves the send, each
// half sent on its own, down to single rows. So a lone refused row costs
// three sends (about log2 of the batch's rows when none is named), rows
// refused close together a small send each, and a batch without one a
// single send.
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
    // Rows are appended to bytes(), each followed by add() with its record
    // number.
    std::string& bytes() { return bytes_; }
    void add(uint64_t record) { rows_.push_back({record, bytes_.size()}); }

    size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    size_t byteCount() const { return bytes_.size(); }
    void clear();
    // Room for rows of that many bytes, taken once.
    void reserve(size_t bytes, size_t rows);

    // The bytes of rows [from, to), one after another.
    std::string_view rows(size_t from, size_t to) const;
    uint64_t record(size_t row) const { return rows_[row].record; }

  private:
    struct Row {
        uint64_t record;
        size_t end;  // of its bytes in bytes_
    };
    std::vector<Row> rows_;
    std::string bytes_;
};

// Why the server refused a send: its words, and which row of the send it
// refused (1-based; 0 when it does not say).
struct Refusal {
    std::string reason;
    size_t row = 0;
};

// Sends rows [from, to) of the batch as one: nothing when the server took
// them, else its refusal (and they are undone).
using RowsSend = std::function<std::optional<Refusal>(size_t from, size_t to)>;
// Sets row aside with the server's reason; false when it cannot.
using RowSetAside = std::function<bool(size_t row, const std::string& reason)>;

// Rows [0, count) were sent as one and refused: sends them again in parts
// until every row the server takes is in and every other one set aside.
// False when setting aside fails or failed() says that the server is gone
// (after a send).
bool sendRefusedRows(size_t count, const Refusal& refusal, const RowsSend& send,
                     const RowSetAside& setAside, const std::function<bool()>& failed);

}  // namespace smdcat
