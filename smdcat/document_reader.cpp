/*
 * Runs one document at a time through the filter's callbacks and hands its rows to a TableSink.
 * read() resets the per-document state, registers the static callbacks and then pumps the stream.
 * The callbacks find their reader through the two user words and fill columns_, cells_ and the
 * arena, and the mark that ends a record turns these into one row. stop_ and error_ carry a halt
 * or an exception from a callback back to read(), which closes the stream before it rethrows.
 */
#include "smdcat/document_reader.h"

#include <cstring>

namespace smdcat {

namespace {

// Text is decided by cellKind alone. The subkind only tells 8-byte cells apart, and an unknown
// subkind counts as a plain number.
ColumnKind kindOf(const ColumnDesc& d) {
    if (d.cellKind == COLUMN_KIND_TEXT) return ColumnKind::Text;
    if (d.cellKind != COLUMN_KIND_RAW8) return ColumnKind::None;
    switch (d.cellSubKind) {
        case COLUMN_SUB_DATE:
            return ColumnKind::Date;
        case COLUMN_SUB_TIME:
            return ColumnKind::Time;
        default:
            return ColumnKind::Number;
    }
}

}  // namespace

DocumentReader::DocumentReader(const Filter& filter, values::TextDecoder& decoder)
    : filter_(filter), decoder_(decoder) {}

DocumentReader* DocumentReader::self(uint32_t user1, uint32_t user2) {
    // The user words carry this object's address, low half first.
    return reinterpret_cast<DocumentReader*>(static_cast<uintptr_t>(user1) |
                                             static_cast<uintptr_t>(uint64_t{user2} << 32));
}

void DocumentReader::installOutput(SmdProc* proc) {
    filter_.setSoRtn(SO_END_MARK, reinterpret_cast<SoRtn>(&onEndMark), proc);
    filter_.setSoRtn(SO_CELL_VALUE, reinterpret_cast<SoRtn>(&onCellValue), proc);
    filter_.setSoRtn(SO_COLUMNS_BEGIN, reinterpret_cast<SoRtn>(&onColumnsBegin), proc);
    filter_.setSoRtn(SO_COLUMN_DESC, reinterpret_cast<SoRtn>(&onColumnDesc), proc);
    filter_.setSoRtn(SO_COLUMNS_END, reinterpret_cast<SoRtn>(&onColumnsEnd), proc);
    filter_.setSoRtn(SO_SECTION_KIND, reinterpret_cast<SoRtn>(&onSectionKind), proc);
    filter_.setSoRtn(SO_DATE_ORIGIN, reinterpret_cast<SoRtn>(&onDateOrigin), proc);
}

ReadResult DocumentReader::read(BlockFile* file, std::span<const Descriptor> descriptors,
                                TableSink& sink, TableInfo info, const ReadOptions& options) {
    sink_ = &sink;
    options_ = &options;
    descriptors_ = descriptors;
    // arena_ is not shrunk here, so a reader used for several documents keeps its buffer.
    columns_.clear();
    dateOrigin_ = SMD_DATE_ORIGIN;
    result_ = ReadResult{};
    stop_ = false;
    error_ = nullptr;
    arenaUsed_ = 0;
    cursor_ = 0;
    // A limit of 0 starts with emitting_ false, so the first record is counted but not delivered,
    // and endRecord() then stops the reading.
    emitting_ = options.offset == 0 && options.limit.value_or(1) > 0;

    SmdProc* proc = filter_.allocProc();
    if (proc == nullptr) {
        result_.failure = "out of memory";
        return result_;
    }
    // The address is split for self() to join again: 0x00007F1234567890 travels as 0x34567890 and
    // 0x00007F12. This object must therefore stay where it is until the reading is over.
    const auto address = reinterpret_cast<uintptr_t>(this);
    filter_.setUser(static_cast<uint32_t>(address), static_cast<uint32_t>(uint64_t{address} >> 32),
                    proc);
    CharStream* stream = nullptr;
    filter_.localUp(file, &stream, proc);
    if (stream == nullptr) {
        filter_.freeProc(proc);
        result_.failure = "out of memory";
        return result_;
    }
    installOutput(proc);

    FileInfo fileInfo{};
    result_.openResult = filter_.streamOpen(stream, &fileInfo, proc);
    result_.formatName.assign(fileInfo.name, strnlen(fileInfo.name, sizeof fileInfo.name));

    // An empty data area (-3) still has columns to show.
    if (result_.openResult == 0 || result_.openResult == -3) {
        filter_.streamSection(stream, proc);
        // The row buffers take their size from columns_, so this has to follow the callbacks that
        // describe the columns.
        cells_.assign(columns_.size(), Cell{});
        textSpans_.assign(columns_.size(), TextSpan{});
        info.dateOrigin = dateOrigin_;
        if (!error_) {
            try {
                sink.begin(info, columns_);
            } catch (...) {
                fail(std::current_exception());
            }
        }
        // With -3 no record is read, and the sink gets begin() and end() with no rows between
        // them.
        if (result_.openResult == 0 && !error_) {
            do {
                // A result of 0 alone does not end the loop, since only stop_ tells that this
                // reader asked for the halt.
                result_.readResult = filter_.streamRead(stream, proc);
            } while (result_.readResult == 0 && !stop_);
        }
        if (!error_) {
            try {
                sink.end();
            } catch (...) {
                fail(std::current_exception());
            }
        }
    }

    filter_.streamClose(stream, proc);
    BlockFile* back = nullptr;
    filter_.localDown(stream, &back, proc);
    filter_.freeProc(proc);
    if (error_) std::rethrow_exception(error_);
    return result_;
}

// Keeps the first exception, since later ones may only follow from it.
void DocumentReader::fail(std::exception_ptr e) {
    if (!error_) error_ = e;
    stop_ = true;
}

// The output routines. Nothing may unwind through the filter, so each one
// catches what it calls and parks it until read() has handed the file back.

int32_t DocumentReader::onEndMark(uint32_t kind, uint32_t value, uint32_t user1, uint32_t user2) {
    DocumentReader* r = self(user1, user2);
    if (kind != EM_RECORD_END) return 0;
    try {
        return r->endRecord(value) ? 1 : 0;
    } catch (...) {
        r->fail(std::current_exception());
        return 1;
    }
}

int32_t DocumentReader::onCellValue(const void* value, uint32_t user1, uint32_t user2) {
    DocumentReader* r = self(user1, user2);
    // Cells of passed-over records are dropped before any decoding; endRecord() still counts the
    // record.
    if (!r->emitting_ || r->stop_) return 0;
    try {
        r->cell(value);
    } catch (...) {
        r->fail(std::current_exception());
    }
    return 0;
}

int32_t DocumentReader::onColumnsBegin(uint32_t user1, uint32_t user2) {
    self(user1, user2)->columns_.clear();
    return 0;
}

int32_t DocumentReader::onColumnDesc(const ColumnDesc* desc, uint32_t user1, uint32_t user2) {
    DocumentReader* r = self(user1, user2);
    try {
        Column c;
        c.name = r->decoder_.decode(
            std::string_view(desc->name, strnlen(desc->name, sizeof desc->name)));
        c.kind = kindOf(*desc);
        c.displayWidth = desc->displayWidth;
        const size_t i = r->columns_.size();
        // Descriptors are matched by position; a column beyond the last one keeps its default
        // width and type.
        if (i < r->descriptors_.size()) {
            c.width = r->descriptors_[i].width;
            c.fieldType = r->descriptors_[i].type;
        }
        r->columns_.push_back(std::move(c));
    } catch (...) {
        r->fail(std::current_exception());
    }
    return 0;
}

int32_t DocumentReader::onColumnsEnd(uint32_t, uint32_t) { return 0; }
int32_t DocumentReader::onSectionKind(uint32_t, uint32_t, uint32_t) { return 0; }

int32_t DocumentReader::onDateOrigin(uint32_t day, uint32_t, uint32_t user1, uint32_t user2) {
    self(user1, user2)->dateOrigin_ = day;
    return 0;
}

void DocumentReader::cell(const void* value) {
    const size_t n = columns_.size();
    // Steps over columns that get no cells. With kinds Number, None, Text, the second value finds
    // cursor_ at 1, sets that cell null and lands in column 2.
    while (cursor_ < n && columns_[cursor_].kind == ColumnKind::None) {
        cells_[cursor_++].type = CellType::Null;
    }
    if (cursor_ >= n) return;  // more cells than columns take: not ours to show
    Cell& c = cells_[cursor_];
    const ColumnKind kind = columns_[cursor_].kind;
    if (value == nullptr) {
        c.type = CellType::Null;
    } else if (kind == ColumnKind::Text) {
        const auto* text = static_cast<const char*>(value);
        const size_t len = std::strlen(text);
        const size_t need = arenaUsed_ + values::TextDecoder::maxOutput(len);
        // Growing may move the arena, so only offsets are kept until the record is complete. A
        // need of 160 bytes in a smaller arena makes it 320.
        if (arena_.size() < need) arena_.resize(need * 2);
        const size_t out = decoder_.decode(std::string_view(text, len), arena_.data() + arenaUsed_);
        c.type = CellType::Text;
        textSpans_[cursor_] = {arenaUsed_, out};
        arenaUsed_ += out;
    } else {
        c.type = CellType::Raw8;
        std::memcpy(c.raw.data(), value, c.raw.size());
    }
    ++cursor_;
}

bool DocumentReader::endRecord(uint32_t recordPos) {
    ++result_.records;
    result_.lastRecordPos = recordPos;
    if (emitting_) {
        // Columns the record did not reach become null, or they would show the previous row's
        // cells.
        for (; cursor_ < cells_.size(); ++cursor_) cells_[cursor_].type = CellType::Null;
        // The arena no longer grows for this record, so views into it can be made. They hold only
        // until the next record overwrites it.
        for (size_t i = 0; i < cells_.size(); ++i) {
            if (cells_[i].type == CellType::Text) {
                cells_[i].text =
                    std::string_view(arena_.data() + textSpans_[i].offset, textSpans_[i].length);
            }
        }
        sink_->row(cells_);
        ++result_.rows;
    }
    cursor_ = 0;
    arenaUsed_ = 0;
    if (options_->progress && result_.records % ReadOptions::kProgressEvery == 0) {
        options_->progress(result_.records);
    }
    const bool full = options_->limit && result_.rows >= *options_->limit;
    // Decides about the next record. With offset 2 and limit 2, records 1 and 2 are passed over, 3
    // and 4 become rows, and the fourth sets full.
    emitting_ = result_.records >= options_->offset && !full;
    if (full || !sink_->ok()) {
        stop_ = true;
        result_.stoppedEarly = true;
    }
    return stop_;
}

}  // namespace smdcat
