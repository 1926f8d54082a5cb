// CSV (RFC 4180 with LF line ends) and TSV (tab, newline, carriage return
// and backslash escaped as \t, \n, \r, \\).
#include <array>

#include "formats.h"
#include "values.h"

namespace smdcat::detail {

namespace {

// Bytes that make a CSV field need quotes.
constexpr std::array<bool, 256> kCsvSpecial = [] {
    std::array<bool, 256> t{};
    t[','] = t['"'] = t['\r'] = t['\n'] = true;
    return t;
}();

// Gives for a byte the letter that follows the backslash in its escape. Zero means that the byte
// goes out as it is, which also holds for a NUL byte in the text.
constexpr std::array<char, 256> kTsvEscape = [] {
    std::array<char, 256> t{};
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\\'] = '\\';
    return t;
}();

// Shared by both: the row loop and the 8-byte cells, which never need quoting
// or escaping.
class DelimitedSink : public TableSink {
  public:
    DelimitedSink(OutputBuffer& out, const FormatOptions& options, char delimiter)
        : out_(out), options_(options), delimiter_(delimiter) {}

    // The kinds and the date origin are kept even when no header is wanted, because row() needs
    // them to format the 8-byte cells.
    void begin(const TableInfo& info, std::span<const Column> columns) override {
        kinds_.clear();
        for (const Column& c : columns) kinds_.push_back(c.kind);
        origin_ = info.dateOrigin;
        if (!options_.header) return;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) out_.put(delimiter_);
            field(columns[i].name);
        }
        out_.put('\n');
    }

    void row(std::span<const Cell> cells) override {
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out_.put(delimiter_);
            const Cell& c = cells[i];
            if (c.type == CellType::Raw8) {
                values::RawText how;
                // formatRawCell() writes straight into the output buffer: room for the longest
                // value is reserved first, then only the length it returns is committed.
                char* p = out_.reserve(values::kMaxValueChars);
                out_.commit(values::formatRawCell(c, kinds_[i], origin_, options_.raw, p, &how));
            } else {
                // The null text is quoted or escaped like any other text, so a null and a text
                // cell with that same content look alike in the output.
                field(c.type == CellType::Text ? c.text : std::string_view(options_.nullText));
            }
        }
        out_.put('\n');
    }

    void end() override {}
    bool ok() const override { return !out_.failed(); }

  protected:
    virtual void field(std::string_view s) = 0;

    OutputBuffer& out_;
    const FormatOptions options_;
    const char delimiter_;
    std::vector<ColumnKind> kinds_;
    uint32_t origin_ = 0;
};

class CsvSink final : public DelimitedSink {
  public:
    CsvSink(OutputBuffer& out, const FormatOptions& options) : DelimitedSink(out, options, ',') {}

  private:
    void field(std::string_view s) override {
        bool quote = false;
        for (const char c : s) {
            // The cast matters where char is signed: a UTF-8 byte from 0x80 up would otherwise
            // become a negative index.
            if (kCsvSpecial[static_cast<unsigned char>(c)]) {
                quote = true;
                break;
            }
        }
        if (!quote) {
            out_.write(s);
            return;
        }
        out_.put('"');
        // Each pass writes up to and including the next quote and adds a second one; what follows
        // the last quote is written after the loop. The field a"b goes out as "a""b".
        for (size_t q; (q = s.find('"')) != std::string_view::npos; s.remove_prefix(q + 1)) {
            out_.write(s.substr(0, q + 1));
            out_.put('"');
        }
        out_.write(s);
        out_.put('"');
    }
};

class TsvSink final : public DelimitedSink {
  public:
    TsvSink(OutputBuffer& out, const FormatOptions& options) : DelimitedSink(out, options, '\t') {}

  private:
    void field(std::string_view s) override {
        // The first byte not yet written. For a, tab, b the tab at index 1 makes the loop write a,
        // a backslash and t, and start becomes 2; the b is written after the loop.
        size_t start = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const char e = kTsvEscape[static_cast<unsigned char>(s[i])];
            if (e == 0) continue;
            out_.write(s.substr(start, i - start));
            out_.put('\\');
            out_.put(e);
            start = i + 1;
        }
        out_.write(s.substr(start));
    }
};

}  // namespace

std::unique_ptr<TableSink> makeCsvSink(OutputBuffer& out, const FormatOptions& options) {
    return std::make_unique<CsvSink>(out, options);
}

std::unique_ptr<TableSink> makeTsvSink(OutputBuffer& out, const FormatOptions& options) {
    return std::make_unique<TsvSink>(out, options);
}

}  // namespace smdcat::detail
