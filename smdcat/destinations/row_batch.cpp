// SPDX-License-Identifier: MIT
#include "destinations/row_batch.h"

namespace smdcat {

void RowBatch::add(uint64_t record, std::string_view sent) {
    sent_.append(sent);
    rows_.push_back({record, sent_.size()});
}

void RowBatch::clear() {
    rows_.clear();
    sent_.clear();
}

std::string_view RowBatch::sent(size_t from, size_t to) const {
    const size_t begin = from == 0 ? 0 : rows_[from - 1].sentEnd;
    const size_t end = to == 0 ? 0 : rows_[to - 1].sentEnd;
    return std::string_view(sent_).substr(begin, end - begin);
}

namespace {

// Rows that a refusal named, one after another, before the halving takes over.
constexpr int kNamedRefusals = 4;

bool halving(const RowBatch& batch, size_t from, size_t to, const BatchSend& send,
             const RowReject& reject, const std::function<bool()>& failed,
             std::optional<Refusal> refused) {
    if (from >= to) return true;
    if (!refused) refused = send(batch.sent(from, to));
    if (failed()) return false;
    if (!refused) return true;
    if (to - from == 1) return reject(from, refused->reason);
    const size_t middle = from + (to - from) / 2;
    return halving(batch, from, middle, send, reject, failed, std::nullopt) &&
           halving(batch, middle, to, send, reject, failed, std::nullopt);
}

}  // namespace

bool sendSplitting(const RowBatch& batch, size_t from, size_t to, const BatchSend& send,
                   const RowReject& reject, const std::function<bool()>& failed,
                   std::optional<Refusal> refused) {
    for (int named = 0; from < to; ++named) {
        if (!refused) refused = send(batch.sent(from, to));
        if (failed()) return false;
        if (!refused) return true;
        const size_t row = refused->row;
        if (named == kNamedRefusals || row == 0 || row > to - from) {
            return halving(batch, from, to, send, reject, failed, std::move(refused));
        }
        // The rows before it went in as far as the server went: again alone.
        const size_t at = from + row - 1;
        if (!halving(batch, from, at, send, reject, failed, std::nullopt) ||
            !reject(at, refused->reason)) {
            return false;
        }
        from = at + 1;
        refused.reset();
    }
    return true;
}

}  // namespace smdcat
