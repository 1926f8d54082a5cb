// An aligned text table for people at a terminal. Rows are not buffered:
// column widths come from the display widths of the column descriptions
// (at least the header and what dates and times need, at most kMaxWidth).
// Text wider than its column is cut and ends in an ellipsis; numbers are
// never cut and push the rest of their row along instead.
#include <algorithm>

#include "formats.h"
#include "values.h"

namespace smdcat::detail {

namespace {

constexpr size_t kMaxWidth = 40;
constexpr std::string_view kGap = "  ";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// The byte length of the first n code points of s.
size_t prefixBytes(std::string_view s, size_t n) {
    size_t i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (n == 0) break;
            --n;
        }
    }
    return i;
}

class TextTableSink final : public TableSink {
  public:
    TextTableSink(OutputBuffer& out, const FormatOptions& options) : out_(out), options_(options) {}

    void begin(const TableInfo& info, std::span<const Column> columns) override {
        origin_ = info.dateOrigin;
        if (!info.firstInStream) out_.put('\n');
        if (!info.title.empty()) {
            out_.write("==> ");
            out_.write(values::visible(info.title));
            out_.write(" <==\n");
        }
        layout_.clear();
        for (const Column& c : columns) {
            Layout l;
            l.kind = c.kind;
            l.right = c.kind == ColumnKind::Number && !options_.raw;
            size_t w = static_cast<size_t>(
                std::clamp<int32_t>(c.displayWidth, 1, static_cast<int32_t>(kMaxWidth)));
            if (options_.raw && c.kind != ColumnKind::Text) w = std::max<size_t>(w, 16);
            if (c.kind == ColumnKind::Date) w = std::max<size_t>(w, 10);
            if (c.kind == ColumnKind::Time) w = std::max<size_t>(w, 8);
            if (c.kind == ColumnKind::None) w = 1;
            w = std::max(w, values::utf8Length(options_.nullText));
            if (options_.header) {
                l.title.clear();
                values::appendVisible(l.title, c.name);
                w = std::max(w, values::utf8Length(l.title));
            }
            l.width = w;
            layout_.push_back(std::move(l));
        }
        if (!options_.header) return;
        for (size_t i = 0; i < layout_.size(); ++i) {
            cell(i, layout_[i].title, layout_[i].right, false);
        }
        endLine();
        for (size_t i = 0; i < layout_.size(); ++i) {
            if (i > 0) out_.write(kGap);
            for (size_t k = 0; k < layout_[i].width; ++k) out_.put('-');
        }
        out_.put('\n');
    }

    void row(std::span<const Cell> cells) override {
        for (size_t i = 0; i < cells.size(); ++i) {
            const Cell& c = cells[i];
            switch (c.type) {
                case CellType::Null:
                    cell(i, options_.nullText, layout_[i].right, true);
                    break;
                case CellType::Text:
                    scratch_.clear();
                    values::appendVisible(scratch_, c.text);
                    cell(i, scratch_, false, true);
                    break;
                case CellType::Raw8: {
                    char buf[values::kMaxValueChars];
                    values::RawText how;
                    const size_t n =
                        values::formatRawCell(c, layout_[i].kind, origin_, options_.raw, buf, &how);
                    cell(i, std::string_view(buf, n), layout_[i].right, false);
                    break;
                }
            }
        }
        endLine();
    }

    void end() override {}
    bool ok() const override { return !out_.failed(); }

  private:
    struct Layout {
        ColumnKind kind = ColumnKind::None;
        bool right = false;
        size_t width = 1;
        std::string title;
    };

    void cell(size_t i, std::string_view s, bool right, bool cut) {
        const Layout& l = layout_[i];
        if (i > 0) pending_ += kGap.size();
        const size_t len = values::utf8Length(s);
        if (cut && len > l.width) {
            text(s.substr(0, prefixBytes(s, l.width - 1)));
            text(kEllipsis);
            return;
        }
        const size_t fill = len < l.width ? l.width - len : 0;
        if (right) pending_ += fill;
        text(s);
        if (!right) pending_ += fill;
    }

    // Blanks are held back until something follows them, so that no line
    // ends in blanks.
    void text(std::string_view s) {
        if (s.empty()) return;
        for (; pending_ > 0; --pending_) out_.put(' ');
        out_.write(s);
    }

    void endLine() {
        pending_ = 0;
        out_.put('\n');
    }

    OutputBuffer& out_;
    const FormatOptions options_;
    std::vector<Layout> layout_;
    std::string scratch_;
    size_t pending_ = 0;
    uint32_t origin_ = 0;
};

}  // namespace

std::unique_ptr<TableSink> makeTableSink(OutputBuffer& out, const FormatOptions& options) {
    return std::make_unique<TextTableSink>(out, options);
}

}  // namespace smdcat::detail
