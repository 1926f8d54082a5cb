// SPDX-License-Identifier: MIT
// An aligned text table for people. Rows are not buffered: column widths
// come from the display widths of the column descriptions (at least the
// header and what dates and times need), counted in terminal cells. Into a
// file or a pipe every value is shown whole: one wider than its column pushes
// the rest of its row along.
//
// Fitted to a terminal's width (FormatOptions::fitWidth), a column is at most
// kMaxWidth wide and no line passes the terminal's width: text wider than its
// column is cut and ends in an ellipsis, when the columns do not fit, those
// wider than their share of it are narrowed, and titles are cut like text.
// A number, date or time
// wider than its narrowed cell shows as a lone ellipsis rather than a part
// of itself. When even the narrowest columns do not all fit, the ones past
// the edge are left out and every line ends in an ellipsis.
#include <algorithm>

#include "formats/formats.h"
#include "formats/values.h"
#include "terminal/terminal.h"

namespace smdcat::detail {

namespace {

constexpr size_t kMaxWidth = 40;
// A column narrowed to fit keeps at least this many cells, or its own width
// when that is less.
constexpr size_t kNarrowest = 4;
constexpr std::string_view kGap = "  ";
using terminal::kEllipsis;
// What ends a line when columns were left out: a gap and an ellipsis.
constexpr size_t kLeftOutMark = kGap.size() + 1;

class TextTableSink final : public TableSink {
  public:
    TextTableSink(OutputBuffer& out, const FormatOptions& options) : out_(out), options_(options) {}

    void begin(const TableInfo& info, std::span<const Column> columns) override {
        origin_ = info.dateOrigin;
        if (!info.firstInStream) out_.put('\n');
        if (!info.title.empty()) title(info.title);
        layout_.clear();
        for (const Column& c : columns) {
            Layout l;
            l.kind = c.kind;
            l.right = c.kind == ColumnKind::Number && !options_.raw;
            size_t w = static_cast<size_t>(std::max<int32_t>(c.displayWidth, 1));
            if (fitted()) w = std::min(w, kMaxWidth);
            if (options_.raw && c.kind != ColumnKind::Text) w = std::max<size_t>(w, 16);
            if (c.kind == ColumnKind::Date) w = std::max<size_t>(w, 10);
            if (c.kind == ColumnKind::Time) w = std::max<size_t>(w, 8);
            if (c.kind == ColumnKind::None) w = 1;
            w = std::max(w, terminal::displayWidth(options_.nullText));
            if (options_.header) {
                l.title.clear();
                values::appendVisible(l.title, c.name);
                w = std::max(w, terminal::displayWidth(l.title));
            }
            l.width = w;
            layout_.push_back(std::move(l));
        }
        shown_ = layout_.size();
        if (fitted()) fitColumns();
        if (!options_.header) return;
        for (size_t i = 0; i < shown_; ++i) {
            cell(i, layout_[i].title, layout_[i].right, fitted());
        }
        endLine();
        for (size_t i = 0; i < shown_; ++i) {
            if (i > 0) out_.write(kGap);
            for (size_t k = 0; k < layout_[i].width; ++k) out_.put('-');
        }
        endLine();
    }

    void row(std::span<const Cell> cells) override {
        for (size_t i = 0; i < std::min(cells.size(), shown_); ++i) {
            const Cell& c = cells[i];
            switch (c.type) {
                case CellType::Null:
                    cell(i, options_.nullText, layout_[i].right, fitted());
                    break;
                case CellType::Text:
                    scratch_.clear();
                    values::appendVisible(scratch_, c.text);
                    cell(i, scratch_, false, fitted());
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

    bool fitted() const { return options_.fitWidth > 0; }

    void title(std::string_view name) {
        std::string line = "==> ";
        values::appendVisible(line, name);
        line += " <==";
        if (fitted()) {
            const size_t width = terminal::displayWidth(line);
            if (width > options_.fitWidth) {
                line.resize(terminal::prefixFitting(line, options_.fitWidth - 1));
                line += kEllipsis;
            }
        }
        out_.write(line);
        out_.put('\n');
    }

    // Columns were left out, and the line has room to say so after a cell:
    // a terminal narrower than that gets the first column alone.
    bool marksLeftOut() const {
        return shown_ < layout_.size() && (!fitted() || options_.fitWidth > kLeftOutMark);
    }

    // The cells that the first k columns need at least, with their gaps and
    // the ellipsis that marks columns left out.
    size_t narrowestLine(size_t k) const {
        size_t cells = kGap.size() * (k - 1);
        for (size_t i = 0; i < k; ++i) cells += std::min(layout_[i].width, kNarrowest);
        if (k < layout_.size()) cells += kLeftOutMark;
        return cells;
    }

    // Narrows the columns wider than their share of the line's width, so
    // that the line fits: each column that is narrower than an equal share
    // of what is left keeps its width, and the others share the rest.
    void fitColumns() {
        if (layout_.empty()) return;
        const size_t limit = options_.fitWidth;
        size_t total = kGap.size() * (layout_.size() - 1);
        for (const Layout& l : layout_) total += l.width;
        if (total <= limit) return;
        while (shown_ > 1 && narrowestLine(shown_) > limit) --shown_;
        const size_t fixed = kGap.size() * (shown_ - 1) + (marksLeftOut() ? kLeftOutMark : 0);
        size_t room = limit > fixed ? limit - fixed : 0;
        std::vector<bool> kept(shown_, false);
        size_t left = shown_;
        for (bool changed = true; changed && left > 0;) {
            changed = false;
            const size_t share = room / left;
            for (size_t i = 0; i < shown_; ++i) {
                if (kept[i] || layout_[i].width > share) continue;
                kept[i] = true;
                room -= layout_[i].width;
                --left;
                changed = true;
            }
        }
        if (left == 0) return;
        size_t extra = room % left;
        for (size_t i = 0; i < shown_; ++i) {
            if (kept[i]) continue;
            layout_[i].width = std::max<size_t>(room / left + (extra > 0 ? 1 : 0), 1);
            if (extra > 0) --extra;
        }
    }

    void cell(size_t i, std::string_view s, bool right, bool cut) {
        const Layout& l = layout_[i];
        if (i > 0) pending_ += kGap.size();
        const size_t len = terminal::displayWidth(s);
        if (len > l.width && (cut || fitted())) {
            if (!cut) {
                // Part of a number would read as another number.
                if (right) pending_ += l.width - 1;
                text(kEllipsis);
                if (!right) pending_ += l.width - 1;
                return;
            }
            const std::string_view kept = s.substr(0, terminal::prefixFitting(s, l.width - 1));
            text(kept);
            text(kEllipsis);
            pending_ += l.width - 1 - terminal::displayWidth(kept);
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
        if (marksLeftOut()) {
            pending_ += kGap.size();
            text(kEllipsis);
        }
        pending_ = 0;
        out_.put('\n');
    }

    OutputBuffer& out_;
    const FormatOptions options_;
    std::vector<Layout> layout_;
    size_t shown_ = 0;  // the columns that fit, from the first
    std::string scratch_;
    size_t pending_ = 0;
    uint32_t origin_ = 0;
};

}  // namespace

std::unique_ptr<TableSink> makeTableSink(OutputBuffer& out, const FormatOptions& options) {
    return std::make_unique<TextTableSink>(out, options);
}

}  // namespace smdcat::detail
