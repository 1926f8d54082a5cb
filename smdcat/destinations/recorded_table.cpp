// SPDX-License-Identifier: MIT
#include "destinations/recorded_table.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "destinations/sqlite_sink.h"
#include "formats/format_sql.h"

namespace smdcat {

namespace {

// The first byte of each message body, on which State::message() switches. A new kind of message
// needs a case there, since an unknown tag ends the replay.
enum Tag : char { kBegin = 'B', kRows = 'V', kEnd = 'E' };

template <typename T>
void putValue(OutputBuffer& out, T v) {
    // The value's bytes go out as they lie in memory, with no fixed byte order: writer and reader
    // must run on the same kind of machine, as two threads of one process do.
    char bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    out.write(std::string_view(bytes, sizeof v));
}

// Eight bytes of length, then the bytes, so "abc" takes 11. The same form frames the whole begin
// and end messages, whose length take() reads.
void putText(OutputBuffer& out, std::string_view s) {
    putValue<uint64_t>(out, s.size());
    out.write(s);
}

// Reads values from the front of a view; fails (and stays failed) when the
// view is too short.
class Reader {
  public:
    explicit Reader(std::string_view s) : s_(s) {}
    template <typename T>
    T value() {
        // A value cut short comes back as zero, so callers must ask ok() before they trust what
        // they read.
        T v{};
        if (!need(sizeof v)) return v;
        std::memcpy(&v, s_.data(), sizeof v);
        s_.remove_prefix(sizeof v);
        return v;
    }
    std::string_view text() {
        const auto n = value<uint64_t>();
        // A length larger than what is left fails here, before substr() and remove_prefix() use
        // it. The view returned points into the message and lives no longer than that.
        if (!need(n)) return {};
        const std::string_view t = s_.substr(0, n);
        s_.remove_prefix(n);
        return t;
    }
    bool ok() const { return ok_; }
    size_t left() const { return s_.size(); }
    std::string_view rest() const { return s_; }

  private:
    bool need(uint64_t n) {
        // Never set back to true: after one short read every later one fails too, even if it would
        // fit, so a single ok() at the end covers a whole run of reads.
        if (s_.size() < n) ok_ = false;
        return ok_;
    }
    std::string_view s_;
    bool ok_ = true;
};

}  // namespace

// Each call is one message: its byte length, then its tag and body.
void RecordingSink::begin(const TableInfo& info, std::span<const Column> columns) {
    // Collected in memory first, because the message's length goes out before its bytes.
    std::string body;
    body.push_back(static_cast<char>(kBegin));
    auto text = [&body](std::string_view s) {
        const uint64_t n = s.size();
        body.append(reinterpret_cast<const char*>(&n), sizeof n);
        body.append(s);
    };
    // Writes as many bytes as the argument's type has. The casts below fix the widths that
    // beginTable() reads back; the column's uncast fields must keep the sizes it expects (four,
    // four and one byte).
    auto number = [&body](auto v) { body.append(reinterpret_cast<const char*>(&v), sizeof v); };
    text(info.source);
    text(info.path);
    text(info.title);
    text(info.memberKey);
    number(info.dateOrigin);
    number(static_cast<uint8_t>(info.firstInStream));
    number(static_cast<uint64_t>(info.sqlTypes.size()));
    for (const smdquery::SqlType t : info.sqlTypes) number(static_cast<uint8_t>(t));
    number(static_cast<uint64_t>(columns.size()));
    for (const Column& c : columns) {
        text(c.name);
        number(static_cast<uint8_t>(c.kind));
        number(c.displayWidth);
        number(c.width);
        number(c.fieldType);
    }
    putText(out_, body);
    rows_.start(columnSqlTypes(info, columns, raw_), info.dateOrigin);
    if (hash_) {
        for (const Column& c : columns) hash_->addColumn(c.name, static_cast<int>(c.kind));
    }
}

void RecordingSink::row(std::span<const Cell> cells) {
    // Hashed row by row here, before batching, so the hash does not depend on where one batch ends
    // and the next begins.
    if (hash_) hash_->addRow(cells);
    rows_.add(cells);
    if (rows_.full()) putRows();
}

void RecordingSink::putRows() {
    // No message for an empty batch: a table without rows is recorded as its begin and its end
    // alone.
    if (rows_.count() == 0) return;
    rows_.record(out_, kRows);
    rows_.clear();
}

void RecordingSink::end() {
    // The last, partly filled batch must go out before the end, since the replay refuses rows that
    // come after it.
    putRows();
    // The end, and after its tag the content hash when there is one.
    putText(out_, std::string(1, kEnd) + (hash_ ? hash_->hex() : std::string()));
}

struct TableReplay::State {
    explicit State(SqliteSink& s) : sink(s) {}
    SqliteSink& sink;
    std::string pending;  // the start of a message whose end has not come yet
    // What begin() got: the views of the info point into these.
    std::string source, path, title, memberKey;
    // Kept for the whole replay: rows() needs the number of columns to read each batch.
    std::vector<smdquery::SqlType> sqlTypes;
    std::vector<Column> columns;
    bool begun = false;
    bool ended = false;
    bool stopped = false;

    // One whole message; false when it is not one.
    bool message(std::string_view m) {
        if (m.empty()) return false;
        Reader r(m.substr(1));
        switch (m[0]) {
            case kBegin:
                return beginTable(r);
            case kRows:
                return rows(r);
            case kEnd:
                // Exactly one begin must come first and nothing may follow the end; a message out
                // of that order stops the replay.
                if (!begun || ended) return false;
                ended = true;
                // Handed over before end(), so that the sink has the hash by the time it finishes
                // the table.
                if (m.size() > 1) sink.readyContentHash(std::string(m.substr(1)));
                sink.end();
                return true;
            default:
                return false;
        }
    }

    bool beginTable(Reader& r) {
        if (begun) return false;
        TableInfo info;
        // The reads follow the order and widths of RecordingSink::begin() exactly; a field added
        // there must be added here at the same place.
        source = r.text();
        path = r.text();
        title = r.text();
        memberKey = r.text();
        info.source = source;
        info.path = path;
        info.title = title;
        info.memberKey = memberKey;
        info.dateOrigin = r.value<uint32_t>();
        info.firstInStream = r.value<uint8_t>() != 0;
        const auto types = r.value<uint64_t>();
        // The ok() test ends the loop at the first short read, so a wrong count cannot keep it
        // adding empty entries.
        for (uint64_t i = 0; i < types && r.ok(); ++i) {
            sqlTypes.push_back(static_cast<smdquery::SqlType>(r.value<uint8_t>()));
        }
        info.sqlTypes = sqlTypes;
        const auto n = r.value<uint64_t>();
        for (uint64_t i = 0; i < n && r.ok(); ++i) {
            Column c;
            c.name = r.text();
            c.kind = static_cast<ColumnKind>(r.value<uint8_t>());
            c.displayWidth = r.value<int32_t>();
            c.width = r.value<int32_t>();
            c.fieldType = r.value<uint8_t>();
            columns.push_back(std::move(c));
        }
        // Bytes left over mean that writer and reader disagree on the layout, so the table is
        // refused before the sink hears of it.
        if (!r.ok() || r.left() != 0) return false;
        begun = true;
        sink.begin(info, columns);
        return true;
    }

    bool rows(Reader& r) {
        if (!begun || ended) return false;
        const std::optional<SqliteRowBatch> batch = SqliteRowBatch::read(r.rest(), columns.size());
        if (!batch) return false;
        sink.readyRows(*batch);
        return true;
    }
};

TableReplay::TableReplay(SqliteSink& sink) : state_(std::make_unique<State>(sink)) {}
TableReplay::~TableReplay() = default;

// Pieces may cut a message anywhere. With a length of 20 and only 5 body bytes there, 13 bytes
// stay in pending; the next 15 complete the message, and it is handed on.
bool TableReplay::take(std::string_view bytes) {
    State& s = *state_;
    if (s.stopped) return false;
    s.pending.append(bytes);
    std::string_view rest = s.pending;
    while (rest.size() >= sizeof(uint64_t)) {
        uint64_t n;
        std::memcpy(&n, rest.data(), sizeof n);
        // Subtracting is sure not to wrap, as the loop has checked for eight bytes, whereas adding
        // eight to a huge n could.
        if (rest.size() - sizeof n < n) break;
        if (!s.message(rest.substr(sizeof n, n)) || !s.sink.ok()) {
            // Final: each later take() returns false at once. The bytes stay in pending, so
            // ended() is false even when it was the end message that failed.
            s.stopped = true;
            return false;
        }
        rest.remove_prefix(sizeof n + n);
    }
    // Erased once after the loop rather than per message, since the views handed on point into
    // pending and each erase moves the remainder.
    s.pending.erase(0, s.pending.size() - rest.size());
    return true;
}

// Bytes after the end, even an incomplete message, make the recording not whole.
bool TableReplay::ended() const { return state_->ended && state_->pending.empty(); }

}  // namespace smdcat
