// SPDX-License-Identifier: MIT
// JSON (one array of records; several tables an object of such arrays
// keyed by file name) and NDJSON (one record per line). A record is
// an object keyed by column name, or, without the header, an array of
// values. Numbers are JSON numbers (nan and infinities null), dates, times
// and raw bytes strings, nulls null.
#include <array>

#include "formats/formats.h"
#include "formats/values.h"

namespace smdcat::detail {

namespace {

// Writes tables as JSON arrays or as one record per line, straight to the output buffer with no
// document tree in memory. begin() prepares the escaped keys and opens the array, row() writes one
// record with its separator in front, and end() closes the array. The row count picks the
// separators, and the member flag set in begin() tells end() how to close. String escaping is a
// template, so that the same code serves the output stream and strings built in memory.
constexpr std::array<bool, 256> kNeedsEscape = [] {
    std::array<bool, 256> t{};
    // JSON forbids bare control characters below 0x20 in a string. Bytes from 0x80 up are not
    // marked, so UTF-8 sequences pass through unchanged.
    for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = true;
    t['"'] = t['\\'] = true;
    return t;
}();

// Out: an OutputBuffer, or a StringOut when a string is escaped ahead of time.
template <typename Out>
void writeString(Out& out, std::string_view s) {
    out.put('"');
    // start marks the beginning of the run not yet written. Runs without escapes go out in one
    // write, and the tail follows after the loop.
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!kNeedsEscape[c]) continue;
        out.write(s.substr(start, i - start));
        start = i + 1;
        out.put('\\');
        switch (c) {
            case '"':
                out.put('"');
                break;
            case '\\':
                out.put('\\');
                break;
            case '\n':
                out.put('n');
                break;
            case '\r':
                out.put('r');
                break;
            case '\t':
                out.put('t');
                break;
            case '\b':
                out.put('b');
                break;
            case '\f':
                out.put('f');
                break;
            default: {
                const char u[] = {'u', '0', '0', smdquery::kHexDigits[c >> 4],
                                  smdquery::kHexDigits[c & 0xF]};
                out.write(std::string_view(u, sizeof u));
            }
        }
    }
    out.write(s.substr(start));
    out.put('"');
}

// Offers the two calls that writeString() makes on its output, put and write, on top of a string.
struct StringOut {
    std::string s;
    void put(char c) { s += c; }
    void write(std::string_view v) { s += v; }
};

class JsonSink final : public TableSink {
  public:
    JsonSink(OutputBuffer& out, const FormatOptions& options, bool lines)
        : out_(out), options_(options), lines_(lines) {}

    void begin(const TableInfo& info, std::span<const Column> columns) override {
        kinds_.clear();
        keys_.clear();
        for (const Column& c : columns) kinds_.push_back(c.kind);
        // Each key is written out once, quoted and escaped, with its colon.
        for (const std::string& name : uniqueColumnNames(columns)) {
            StringOut key;
            writeString(key, name);
            key.put(':');
            keys_.push_back(std::move(key.s));
        }
        origin_ = info.dateOrigin;
        rows_ = 0;
        // With lines there is no enclosing object, so a member key is ignored.
        member_ = !lines_ && !info.memberKey.empty();
        if (member_) {
            out_.write(info.firstInStream ? "\n" : ",\n");
            writeString(out_, info.memberKey);
            out_.put(':');
        }
        if (!lines_) out_.put('[');
    }

    void row(std::span<const Cell> cells) override {
        // The separator goes before a record, so the last one has no trailing comma. Two rows give
        // "[", newline, record, comma, newline, record.
        if (!lines_) out_.write(rows_ == 0 ? "\n" : ",\n");
        ++rows_;
        out_.put(options_.header ? '{' : '[');
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out_.put(',');
            if (options_.header) out_.write(keys_[i]);
            value(cells[i], kinds_[i]);
        }
        out_.put(options_.header ? '}' : ']');
        if (lines_) out_.put('\n');
    }

    void end() override {
        if (lines_) return;
        // An array without rows stays on one line as [].
        if (rows_ != 0) out_.write("\n");
        // A member ends without a newline, since the next one begins with a comma and a newline of
        // its own.
        out_.write(member_ ? "]" : "]\n");
    }

    bool ok() const override { return !out_.failed(); }

  private:
    void value(const Cell& c, ColumnKind kind) {
        switch (c.type) {
            case CellType::Null:
                out_.write("null");
                return;
            case CellType::Text:
                writeString(out_, c.text);
                return;
            case CellType::Raw8:
                break;
        }
        char buf[values::kMaxValueChars];
        values::RawText how;
        const size_t n = values::formatRawCell(c, kind, origin_, options_.raw, buf, &how);
        const std::string_view s(buf, n);
        // Dates, times and raw bytes are quoted directly, without the escaping pass that text
        // cells go through.
        if (how != values::RawText::Number) {
            out_.put('"');
            out_.write(s);
            out_.put('"');
        } else if (s == "nan" || s == "inf" || s == "-inf") {
            out_.write("null");
        } else {
            out_.write(s);
        }
    }

    OutputBuffer& out_;
    const FormatOptions options_;
    const bool lines_;
    std::vector<ColumnKind> kinds_;
    std::vector<std::string> keys_;
    uint32_t origin_ = 0;
    uint64_t rows_ = 0;
    bool member_ = false;
};

}  // namespace

std::unique_ptr<TableSink> makeJsonSink(OutputBuffer& out, const FormatOptions& options,
                                        bool lines) {
    return std::make_unique<JsonSink>(out, options, lines);
}

}  // namespace smdcat::detail

namespace smdcat {

void appendJsonString(std::string& out, std::string_view s) {
    // The string is moved into the adapter and back, so its existing content is not copied first.
    // s must not view into out, whose buffer is given away here.
    detail::StringOut o{std::move(out)};
    detail::writeString(o, s);
    out = std::move(o.s);
}

}  // namespace smdcat
