// SPDX-License-Identifier: MIT
// The handle behind smdtable.h: one table read through one filter instance.
// It drives the filter in a viewer host's calling order and pulls: the
// answer to every record's end mark asks the filter to stop, so that each
// smdtable_next is one VwStreamRead, and the output routines fill the row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter_library.h"
#include "header_probe.h"
#include "posix_file.h"
#include "smdfilter.h"
#include "smdtable.h"
#include "text_decoder.h"

namespace smdt {

// What the filter is given in place of the file: it forwards every call and
// notes a failed Read, which the filter itself takes as the end of the data.
struct WatchedFile {
    BlockFile ops;  // must stay the first member
    BlockFile* inner = nullptr;
    bool readFailed = false;
    uint64_t bytesRead = 0;

    WatchedFile();
    static WatchedFile* from(BlockFile* handle) { return reinterpret_cast<WatchedFile*>(handle); }
};

struct Cell {
    uint8_t type = SMDTABLE_CELL_NULL;
    uint32_t textOffset = 0;  // text: where it lies in the row's arena, NUL-terminated
    uint32_t textLength = 0;
    unsigned char raw[8] = {};  // 8-byte cells: in file order
};

}  // namespace smdt

struct smdtable {
  public:
    smdtable() = default;
    ~smdtable();
    smdtable(const smdtable&) = delete;
    smdtable& operator=(const smdtable&) = delete;

    // The code page and the filter of the options, loaded: what an open
    // needs before it looks at the file. The result code; on failure the
    // handle keeps the message.
    int prepare(const smdtable_options* options);
    // Exactly one of path and file is set. The result code; on failure the
    // handle keeps the message.
    int open(const char* path, BlockFile* file, const smdtable_options* options);

    int next();
    int tell(smdtable_pos* pos);
    int seek(const smdtable_pos* pos);
    static int64_t rowOfPosition(const smdtable_pos* pos);

    // Records a failure: the code is returned for the caller to pass on.
    int fail(int code, std::string message);
    int misuse(const char* message) { return fail(SMDTABLE_MISUSE, message); }
    // A failure that ends the reading: every later next() returns the code.
    int failReading(int code, std::string message);

    bool opened() const { return opened_; }
    int errcode() const { return errcode_; }
    const char* errmsg() const { return errmsg_.c_str(); }

    int columnCount() const { return static_cast<int>(columns_.size()); }
    const smdtable_column_info* column(int i) const;
    int64_t rowIndex() const { return state_ == State::Row ? rowIndex_ : -1; }

    // The cell i of the current row, or null when there is none.
    const smdt::Cell* cell(int i) const {
        // A negative i becomes a huge one.
        if (static_cast<size_t>(i) >= rowCells_) return nullptr;
        return &cells_[static_cast<size_t>(i)];
    }
    const char* text(const smdt::Cell& c) const { return arena_.data() + c.textOffset; }
    uint32_t dateOrigin() const { return info_.date_origin; }
    bool raw() const { return raw_; }

    // The code page that the text is read in, and whether "auto" chose it.
    const char* encoding() const { return opened_ ? encoding_.c_str() : nullptr; }
    bool encodingDetected() const { return opened_ && encodingDetected_; }
    // Every text decoded so far is well-formed UTF-8 and one at least holds a
    // multi-byte sequence.
    bool textLooksUtf8() const { return opened_ && textMultibyte_ && !textNotUtf8_; }

    const smdtable_file_info* info() const { return opened_ ? &info_ : nullptr; }
    unsigned warningFlags() const { return warningFlags_; }
    int warningCount() const { return static_cast<int>(warnings_.size()); }
    const char* warning(int i) const;

  private:
    enum class State { Closed, Ready, Row, Done, Failed };
    struct Column {
        std::string name;
        smdtable_column_info info{};
    };

    int openInput(const char* path, BlockFile* file, uint64_t* size);
    int startFilter();
    void installOutput();
    void takeColumns();
    void nameColumns();
    int chooseEncoding();
    int sampleRecords();
    void noteUtf8(std::string_view text);
    void finishData();
    void addWarning(unsigned code, std::string text);
    bool lastRecordCut(uint32_t* nextBlock);
    uint32_t fingerprint() const;

    // The output routines; the user words carry this object's address.
    static smdtable* self(uint32_t user1, uint32_t user2);
    static int32_t onEndMark(uint32_t kind, uint32_t value, uint32_t user1, uint32_t user2);
    static int32_t onCellValue(const void* value, uint32_t user1, uint32_t user2);
    static int32_t onColumnsBegin(uint32_t user1, uint32_t user2);
    static int32_t onColumnDesc(const ColumnDesc* desc, uint32_t user1, uint32_t user2);
    static int32_t onDateOrigin(uint32_t day, uint32_t flags, uint32_t user1, uint32_t user2);
    void takeText(smdt::Cell& c, const char* text);

    int errcode_ = SMDTABLE_OK;
    std::string errmsg_;
    int readFailure_ = SMDTABLE_OK;  // what ended the reading in State::Failed
    bool opened_ = false;
    // The filter found the data area empty: it reads nothing from any position, so
    // positions hold none of its state and a seek does not go to the filter.
    bool emptyData_ = false;
    State state_ = State::Closed;
    bool raw_ = false;
    bool outOfMemory_ = false;  // an output routine could not allocate

    std::unique_ptr<smdt::TextDecoder> decoder_;
    std::string encoding_;
    bool autoEncoding_ = false;      // the options ask for a guess, made at the open
    bool encodingDetected_ = false;  // encoding_ is that guess
    bool sampling_ = false;          // the text of records goes to sample_, for the guess
    std::string sample_;
    bool textMultibyte_ = false;  // a text decoded so far holds a multi-byte UTF-8 sequence
    bool textNotUtf8_ = false;    // a text decoded so far is no well-formed UTF-8
    std::unique_ptr<smdt::FilterLibrary> filter_;
    smdt::PosixFile* ownFile_ = nullptr;  // a file of ours, closed with the handle
    smdt::WatchedFile watched_;
    std::unique_ptr<smdt::FileBytes> bytes_;
    SmdProc* proc_ = nullptr;
    CharStream* stream_ = nullptr;

    smdt::HeaderFacts facts_;
    std::vector<smdt::Warning> warnings_;
    size_t headerWarnings_ = 0;  // warnings_ known from the open; the rest come at the end
    unsigned warningFlags_ = 0;
    unsigned headerWarningFlags_ = 0;
    smdtable_file_info info_{};
    std::string formatName_, filterPath_, filterBuild_;

    std::vector<Column> columns_;
    std::vector<ColumnDesc> descs_;  // as the filter sent them, until the columns are taken
    // The columns that get cells from the filter, in order, with their cells' type.
    struct ValueColumn {
        uint32_t column;
        uint8_t cellType;
    };
    std::vector<ValueColumn> valueColumns_;

    // The row.
    std::vector<smdt::Cell> cells_;
    size_t rowCells_ = 0;  // cells_.size() while there is a current row, else 0
    smdt::ByteBuffer arena_;
    size_t cursor_ = 0;  // the value column that the next cell goes to
    bool recordEnded_ = false;
    int64_t rowIndex_ = -1;
    uint32_t rowsBefore_ = 0;     // rows before the one that next reads
    uint32_t lastRecordPos_ = 0;  // the last record delivered (0: none known)
};
