// Drives one document through the filter in the host's calling order and
// turns the output calls into a table for a TableSink: column names and kinds
// from each ColumnDesc, the date origin from SODateOrigin, cells from
// SOCellValue and record boundaries from SOEndMark.
//
// Cell k of a record belongs to the k-th column whose cellKind is text (11)
// or 8 bytes (4). Columns of any other kind get no cells from the filter;
// they stay in the table and every one of their cells is null.
//
// Memory stays constant: one row is held at a time, and its text lives in an
// arena that is reused from row to row.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "smdcat/header_probe.h"
#include "smdcat/loader.h"
#include "smdcat/table.h"
#include "smdcat/values.h"

namespace smdcat {

struct ReadOptions {
    uint64_t offset = 0;            // records to pass over before the first row
    std::optional<uint64_t> limit;  // rows to deliver at most
    // Called every kProgressEvery records with the number read so far.
    std::function<void(uint64_t records)> progress;
    static constexpr uint64_t kProgressEvery = 1024;
};

struct ReadResult {
    int32_t openResult = 0;     // VwStreamOpen: 0, -3 empty data area, -1 refused
    int32_t readResult = 0;     // the last VwStreamRead: 1 all read, 0 stopped, -1 bad position
    uint64_t records = 0;       // records that the filter delivered
    uint64_t rows = 0;          // rows handed to the sink
    bool stoppedEarly = false;  // the limit was reached (or the output failed) before the end
    std::optional<uint32_t> lastRecordPos;
    std::string formatName;  // from FileInfo
    std::string failure;     // set when the document could not be read at all
};

class DocumentReader {
  public:
    DocumentReader(const Filter& filter, values::TextDecoder& decoder);
    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;

    // Reads the whole document behind file into sink. descriptors, from the
    // header probe, give each column its stored width and type (may be empty).
    ReadResult read(BlockFile* file, std::span<const Descriptor> descriptors, TableSink& sink,
                    TableInfo info, const ReadOptions& options);

  private:
    static int32_t onEndMark(uint32_t kind, uint32_t value, uint32_t user1, uint32_t user2);
    static int32_t onCellValue(const void* value, uint32_t user1, uint32_t user2);
    static int32_t onColumnsBegin(uint32_t user1, uint32_t user2);
    static int32_t onColumnDesc(const ColumnDesc* desc, uint32_t user1, uint32_t user2);
    static int32_t onColumnsEnd(uint32_t user1, uint32_t user2);
    static int32_t onSectionKind(uint32_t kind, uint32_t user1, uint32_t user2);
    static int32_t onDateOrigin(uint32_t day, uint32_t flags, uint32_t user1, uint32_t user2);
    static DocumentReader* self(uint32_t user1, uint32_t user2);

    void installOutput(SmdProc* proc);
    void cell(const void* value);
    bool endRecord(uint32_t recordPos);  // true: ask the filter to stop
    void fail(std::exception_ptr e);

    const Filter& filter_;
    values::TextDecoder& decoder_;

    // Per document.
    TableSink* sink_ = nullptr;
    const ReadOptions* options_ = nullptr;
    std::span<const Descriptor> descriptors_;
    std::vector<Column> columns_;
    uint32_t dateOrigin_ = SMD_DATE_ORIGIN;
    ReadResult result_;
    bool stop_ = false;
    std::exception_ptr error_;

    // The row being built.
    std::vector<Cell> cells_;
    struct TextSpan {
        size_t offset = 0, length = 0;
    };
    std::vector<TextSpan> textSpans_;  // where each text cell lies in the arena
    std::vector<char> arena_;
    size_t arenaUsed_ = 0;
    size_t cursor_ = 0;      // the column that the next cell goes to
    bool emitting_ = false;  // the current record becomes a row
};

}  // namespace smdcat
