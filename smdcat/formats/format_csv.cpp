// SPDX-License-Identifier: MIT
// CSV (RFC 4180 with LF line ends) and TSV (tab, newline, carriage return
// and backslash escaped as \t, \n, \r, \\), both written so that a null and
// an empty or null-looking text read back apart, in the conventions of a
// CSV COPY reader and of the backslash text COPY format.
#include <array>
#include <cstdint>
#include <cstring>

#include "formats/formats.h"
#include "formats/values.h"

namespace smdcat::detail {

namespace {

// A line that is exactly this ends the data for a COPY reader.
constexpr std::string_view kEndMarker = "\\.";

constexpr std::array<char, 256> kTsvEscape = [] {
    std::array<char, 256> t{};
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\\'] = '\\';
    return t;
}();

constexpr uint64_t kOnes = 0x0101010101010101u;

// Whether a word holds a byte that makes a CSV field need quotes (comma,
// double quote, CR, LF): a byte equal to c in w is a zero byte of w ^ c*kOnes.
bool holdsCsvSpecial(uint64_t w) {
    constexpr uint64_t kHigh = 0x8080808080808080u;
    const auto zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    return (zero(w ^ (kOnes * ',')) | zero(w ^ (kOnes * '"')) | zero(w ^ (kOnes * '\r')) |
            zero(w ^ (kOnes * '\n'))) != 0;
}

template <typename T>
T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void store(char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Copies s to out when it needs no quotes, looking at each word once as it
// copies it: eight bytes at a time, the last word overlapping the one before
// it, and a text shorter than a word as two overlapping halves (or, below
// four bytes, its first, middle and last byte), so that no text ends in a
// loop over single bytes. False, with nothing committed, when s needs quotes.
bool copyUnquoted(OutputBuffer& out, std::string_view s) {
    const size_t n = s.size();
    const char* p = s.data();
    if (n > OutputBuffer::kCapacity) {
        for (size_t i = 0; i < n; ++i) {
            if (p[i] == ',' || p[i] == '"' || p[i] == '\r' || p[i] == '\n') return false;
        }
        out.write(s);
        return true;
    }
    char* d = out.reserve(n);
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) {
            const auto w = load<uint64_t>(p + i);
            if (holdsCsvSpecial(w)) return false;
            store(d + i, w);
        }
        const auto w = load<uint64_t>(p + n - 8);
        if (holdsCsvSpecial(w)) return false;
        store(d + n - 8, w);
    } else if (n >= 4) {
        const auto a = load<uint32_t>(p), b = load<uint32_t>(p + n - 4);
        if (holdsCsvSpecial(a | uint64_t{b} << 32)) return false;
        store(d, a);
        store(d + n - 4, b);
    } else if (n > 0) {
        const char a = p[0], b = p[n / 2], c = p[n - 1];
        const auto w = static_cast<uint64_t>(static_cast<unsigned char>(a)) |
                       static_cast<uint64_t>(static_cast<unsigned char>(b)) << 8 |
                       static_cast<uint64_t>(static_cast<unsigned char>(c)) << 16;
        if (holdsCsvSpecial(w)) return false;
        d[0] = a;
        d[n / 2] = b;
        d[n - 1] = c;
    }
    out.commit(n);
    return true;
}

// Shared by both: the row loop and the 8-byte cells, which never need quoting
// or escaping. Derived is the sink itself, whose text() writes a text cell
// (called directly: the call for every cell matters).
template <typename Derived>
class DelimitedSink : public TableSink {
  public:
    DelimitedSink(OutputBuffer& out, const FormatOptions& options, char delimiter)
        : out_(out), options_(options), delimiter_(delimiter) {}

    void begin(const TableInfo& info, std::span<const Column> columns) override {
        kinds_.clear();
        for (const Column& c : columns) kinds_.push_back(c.kind);
        origin_ = info.dateOrigin;
        if (!options_.header) return;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) out_.put(delimiter_);
            self().text(columns[i].name);
        }
        out_.put('\n');
    }

    void row(std::span<const Cell> cells) override {
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out_.put(delimiter_);
            const Cell& c = cells[i];
            if (c.type == CellType::Raw8) {
                raw8(c, kinds_[i]);
            } else if (c.type == CellType::Text) {
                self().text(c.text);
            } else {
                out_.write(options_.nullText);
            }
        }
        out_.put('\n');
    }

    void end() override {}
    bool ok() const override { return !out_.failed(); }

  protected:
    // An 8-byte cell needs no quotes or escapes, unless the null text is
    // what it shows (--null 0, say): then it is written as a text.
    void raw8(const Cell& c, ColumnKind kind) {
        values::RawText how;
        char* p = out_.reserve(values::kMaxValueChars);
        const size_t n = values::formatRawCell(c, kind, origin_, options_.raw, p, &how);
        if (std::string_view(p, n) != options_.nullText) {
            out_.commit(n);
            return;
        }
        char shown[values::kMaxValueChars];
        std::memcpy(shown, p, n);
        self().text(std::string_view(shown, n));
    }

    Derived& self() { return static_cast<Derived&>(*this); }

    OutputBuffer& out_;
    const FormatOptions options_;
    const char delimiter_;
    std::vector<ColumnKind> kinds_;
    uint32_t origin_ = 0;
};

class CsvSink final : public DelimitedSink<CsvSink> {
  public:
    CsvSink(OutputBuffer& out, const FormatOptions& options) : DelimitedSink(out, options, ',') {}

    // A text, written so that it never reads back as a null.
    void text(std::string_view s) { writeCsvText(out_, s, options_.nullText); }
};

class TsvSink final : public DelimitedSink<TsvSink> {
  public:
    TsvSink(OutputBuffer& out, const FormatOptions& options) : DelimitedSink(out, options, '\t') {}

    // A text, written so that it never reads back as a null.
    void text(std::string_view s) {
        if (escapedTsvEquals(s, options_.nullText)) {
            writeOctal(static_cast<unsigned char>(s[0]));
            escape(s.substr(1));
        } else {
            escape(s);
        }
    }

  private:
    void escape(std::string_view s) {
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

    // \ooo: a reader takes it for the byte whatever the byte is, and no
    // plain escape begins with a digit, so the field no longer matches the
    // null text.
    void writeOctal(unsigned char c) {
        const char e[] = {'\\', static_cast<char>('0' + (c >> 6)),
                          static_cast<char>('0' + ((c >> 3) & 7)),
                          static_cast<char>('0' + (c & 7))};
        out_.write(std::string_view(e, sizeof e));
    }

    // Whether s, escaped as usual, would be exactly the null text (which a
    // reader compares before it undoes escapes). An empty text can only be
    // written empty: with an empty null text it reads back as a null.
    static bool escapedTsvEquals(std::string_view s, std::string_view nullText) {
        if (s.empty()) return false;
        size_t j = 0;
        for (const char c : s) {
            const char e = kTsvEscape[static_cast<unsigned char>(c)];
            if (e == 0) {
                if (j >= nullText.size() || nullText[j] != c) return false;
                ++j;
            } else {
                if (j + 2 > nullText.size() || nullText[j] != '\\' || nullText[j + 1] != e)
                    return false;
                j += 2;
            }
        }
        return j == nullText.size();
    }
};

}  // namespace

void writeCsvText(OutputBuffer& out, std::string_view s, std::string_view nullText) {
    if (!s.empty() && s != nullText && s != kEndMarker && copyUnquoted(out, s)) return;
    out.put('"');
    for (size_t q; (q = s.find('"')) != std::string_view::npos; s.remove_prefix(q + 1)) {
        out.write(s.substr(0, q + 1));
        out.put('"');
    }
    out.write(s);
    out.put('"');
}

std::unique_ptr<TableSink> makeCsvSink(OutputBuffer& out, const FormatOptions& options) {
    return std::make_unique<CsvSink>(out, options);
}

std::unique_ptr<TableSink> makeTsvSink(OutputBuffer& out, const FormatOptions& options) {
    return std::make_unique<TsvSink>(out, options);
}

}  // namespace smdcat::detail
