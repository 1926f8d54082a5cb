// SPDX-License-Identifier: MIT
#include "destinations/row_batch.h"

#include <algorithm>
#include <cstdint>

namespace smdcat {

void RowBatch::clear() {
    rows_.clear();
    bytes_.clear();
}

void RowBatch::reserve(size_t bytes, size_t rows) {
    bytes_.reserve(bytes);
    rows_.reserve(rows);
}

std::string_view RowBatch::rows(size_t from, size_t to) const {
    const size_t begin = from == 0 ? 0 : rows_[from - 1].end;
    const size_t end = to == 0 ? 0 : rows_[to - 1].end;
    return std::string_view(bytes_).substr(begin, end - begin);
}

namespace {

// The least send after rows refused close together: each such row costs no
// more than this many rows sent again.
constexpr size_t kLeastWindow = 64;

class Splitter {
  public:
    Splitter(const RowsSend& send, const RowSetAside& setAside, const std::function<bool()>& failed)
        : send_(send), setAside_(setAside), failed_(failed) {}

    // Rows [from, to), sent as one, were refused.
    bool settle(size_t from, size_t to, const Refusal& refusal) {
        if (to - from == 1) return setAside(from, refusal.reason);
        if (refusal.row == 0 || refusal.row > to - from) {
            const size_t middle = from + (to - from) / 2;
            return sendWhole(from, middle) && sendWhole(middle, to);
        }
        // The server took the rows before the named one: they go in again,
        // and the named row, refused after them, is set aside.
        const size_t named = from + refusal.row - 1;
        return sendWhole(from, named) && setAside(named, refusal.reason) && sendOn(named + 1, to);
    }

  private:
    bool setAside(size_t row, const std::string& reason) {
        if (!setAside_(row, reason)) return false;
        // The next send is as long as twice the distance between the last
        // two refused rows: the whole rest after the first.
        window_ = last_ ? std::max(kLeastWindow, 2 * (row - *last_)) : SIZE_MAX;
        last_ = row;
        return true;
    }

    // Rows [from, to) as one send, settled if refused.
    bool sendWhole(size_t from, size_t to) {
        if (from >= to) return true;
        const std::optional<Refusal> refusal = send_(from, to);
        if (failed_()) return false;
        return !refusal || settle(from, to, *refusal);
    }

    // Rows [from, to) after a refused one, in sends of window_ rows, which
    // doubles while they are taken.
    bool sendOn(size_t from, size_t to) {
        while (from < to) {
            const size_t end = from + std::min(window_, to - from);
            const std::optional<Refusal> refusal = send_(from, end);
            if (failed_()) return false;
            if (refusal && !settle(from, end, *refusal)) return false;
            if (!refusal) window_ = window_ > SIZE_MAX / 2 ? SIZE_MAX : 2 * window_;
            from = end;
        }
        return true;
    }

    const RowsSend& send_;
    const RowSetAside& setAside_;
    const std::function<bool()>& failed_;
    std::optional<size_t> last_;  // the last row set aside
    size_t window_ = SIZE_MAX;
};

}  // namespace

bool sendRefusedRows(size_t count, const Refusal& refusal, const RowsSend& send,
                     const RowSetAside& setAside, const std::function<bool()>& failed) {
    if (count == 0) return true;
    return Splitter(send, setAside, failed).settle(0, count, refusal);
}

}  // namespace smdcat
