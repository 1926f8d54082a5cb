// SPDX-License-Identifier: MIT
#include "destinations/row_batch.h"

#include <algorithm>

namespace smdcat {

void RowBatch::clear() {
    rows_.clear();
    bytes_.clear();
}

std::string_view RowBatch::rows(size_t from, size_t to) const {
    const size_t begin = from == 0 ? 0 : rows_[from - 1].end;
    const size_t end = to == 0 ? 0 : rows_[to - 1].end;
    return std::string_view(bytes_).substr(begin, end - begin);
}

namespace {

// The first send after a refused row: rows refused close together cost no
// more than this many rows sent again each.
constexpr size_t kFirstWindow = 64;

class Splitter {
  public:
    Splitter(const RowsSend& send, const RowSetAside& setAside, const std::function<bool()>& failed)
        : send_(send), setAside_(setAside), failed_(failed) {}

    // Rows [from, to), sent as one, were refused.
    bool settle(size_t from, size_t to, const Refusal& refusal) {
        if (to - from == 1 || refusal.row == 1) {
            if (!setAside_(from, refusal.reason)) return false;
            return sendOn(from + 1, to);
        }
        if (refusal.row == 0 || refusal.row > to - from) {
            const size_t middle = from + (to - from) / 2;
            return sendWhole(from, middle) && sendWhole(middle, to);
        }
        const size_t named = from + refusal.row - 1;
        return sendWhole(from, named) && sendOn(named, to);
    }

  private:
    // Rows [from, to) as one send, settled if refused.
    bool sendWhole(size_t from, size_t to) {
        if (from >= to) return true;
        const std::optional<Refusal> refusal = send_(from, to);
        if (failed_()) return false;
        return !refusal || settle(from, to, *refusal);
    }

    // Rows [from, to) after a refused one: sends of kFirstWindow rows that
    // double while they are taken.
    bool sendOn(size_t from, size_t to) {
        size_t window = kFirstWindow;
        while (from < to) {
            const size_t end = from + std::min(window, to - from);
            const std::optional<Refusal> refusal = send_(from, end);
            if (failed_()) return false;
            if (refusal) {
                if (!settle(from, end, *refusal)) return false;
                window = kFirstWindow;
            } else {
                window *= 2;
            }
            from = end;
        }
        return true;
    }

    const RowsSend& send_;
    const RowSetAside& setAside_;
    const std::function<bool()>& failed_;
};

}  // namespace

bool sendRefusedRows(size_t count, const Refusal& refusal, const RowsSend& send,
                     const RowSetAside& setAside, const std::function<bool()>& failed) {
    if (count == 0) return true;
    return Splitter(send, setAside, failed).settle(0, count, refusal);
}

}  // namespace smdcat
