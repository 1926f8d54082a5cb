// SPDX-License-Identifier: MIT
// The test host for the filter, shared by the tests, the fuzz targets and
// the benchmarks: a BlockFile over bytes in memory that records every call
// the filter makes (or, for long runs, only counts them) and can inject
// faults, short reads and an early end, and output routines that record
// every call with copies of what they were handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "smdfilter.h"

namespace smdtest {

enum class HostOp { Close, Read, Seek, Tell, Open };

// One call of a BlockFile operation, as the filter made it.
struct HostCall {
    HostOp op;
    uint32_t wanted = 0, got = 0;  // Read: bytes asked for / delivered
    uint32_t whence = 0;           // Seek
    int32_t offset = 0;
    uint32_t position = 0;  // Tell: the answer; Read: where the read started
    uint32_t openKind = 0;  // Open: request kind, name (for OPEN_SIBLING the
    std::string openName;   // SiblingSpec's name), SiblingSpec parent,
    const BlockFile* openParent = nullptr;
    const void* openRequest = nullptr;  // the request pointer as passed
    uint32_t openArg4 = 0;              // the fourth argument (always 1)
    int32_t result = 0;
};

// A file of up to 4 GiB that is mostly a hole: zeros everywhere but the
// pieces put into it. It costs the memory of its pieces only.
struct SparseBytes {
    uint64_t size = 0;
    std::map<uint64_t, std::vector<uint8_t>> pieces;  // by offset; they do not overlap

    // Puts bytes at offset and grows size to cover them.
    SparseBytes& put(uint64_t offset, std::vector<uint8_t> bytes);
    // Copies the bytes of [offset, offset + n) that lie below size.
    void copy(uint64_t offset, uint8_t* dest, uint32_t n) const;
};

// A BlockFile over bytes in memory. The BlockFile is the first member, so the
// handle the filter is given is the address of this object.
//
// Open cannot tell from its arguments whose table the filter took it from:
// OPEN_SIBLING names its parent in the request, and an OPEN_PATH request goes
// to the path opener: the most recently constructed MemoryFile of the thread
// still alive, or the one that called becomePathOpener() (files created by
// Open never become the path opener).
class MemoryFile {
  public:
    // Bytes that the caller keeps alive and unchanged while the file reads
    // them, shared by any number of files (in any number of threads).
    struct Borrowed {
        const std::vector<uint8_t>* bytes;
    };

    explicit MemoryFile(std::vector<uint8_t> bytes);
    explicit MemoryFile(SparseBytes sparse);
    explicit MemoryFile(Borrowed borrowed);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    BlockFile* handle();
    static MemoryFile* from(BlockFile* handle);

    // Every call since the last clearCalls(), while recording is on.
    const std::vector<HostCall>& calls() const;
    // Calls of op since the last clearCalls(), recorded or not, and of those
    // the ones that returned -1.
    size_t count(HostOp op) const;
    size_t failures(HostOp op) const;
    void clearCalls();
    // Off: calls are only counted, so that a long run (a file read byte by
    // byte past its end asks the host on every byte) stays cheap. On by default.
    void setRecording(bool on);
    const std::vector<uint8_t>& bytes() const;  // empty for a sparse file
    uint64_t size() const;

    uint32_t position() const;  // the host file's own position
    void setPosition(uint32_t pos);
    bool closed() const;  // Close has been called (the file stays usable)

    // Faults. The n-th call of op from now (1-based) returns -1.
    void failNth(HostOp op, size_t n);
    void failAlways(HostOp op, bool on);
    // Every Read delivers at most maxBytes (0: no limit).
    void setShortReads(uint32_t maxBytes);
    // A failing Read leaves *got untouched (the default), or stores 0.
    void setFailedReadLeavesCount(bool leaves);
    // A failing Tell leaves *pos untouched (the default), or stores this value.
    void setFailedTellAnswer(std::optional<uint32_t> answer);
    // Once this many bytes have been delivered from now, the file ends: every
    // Read after delivers none (the Read that reaches the budget is whole).
    void setReadBudget(uint64_t bytes);
    bool readBudgetSpent() const;

    // Files that Open can find here, by request kind and name (for
    // OPEN_SIBLING the SiblingSpec's name); unknown names fail. Each successful
    // Open creates a fresh file owned by this one.
    MemoryFile& addOpenable(uint32_t kind, const std::string& name, std::vector<uint8_t> bytes);
    const std::vector<std::unique_ptr<MemoryFile>>& opened() const;
    // Make this file receive the OPEN_PATH requests.
    void becomePathOpener();

  private:
    struct Openable {
        uint32_t kind;
        std::string name;
        std::vector<uint8_t> bytes;
    };

    static int32_t closeOp(BlockFile* self);
    static int32_t readOp(BlockFile* self, void* dest, uint32_t wanted, uint32_t* got);
    static int32_t seekOp(BlockFile* self, uint32_t whence, int32_t offset);
    static int32_t tellOp(BlockFile* self, uint32_t* pos);
    static int32_t openOp(BlockFile** out, uint32_t kind, const void* request, uint32_t one);

    bool faultNow(HostOp op);
    int32_t open(BlockFile** out, HostCall call);
    // Counts a call that returned result and keeps it while recording.
    int32_t done(HostCall call);

    BlockFile file_;  // must stay the first member
    std::vector<uint8_t> bytes_;
    const std::vector<uint8_t>* data_ = &bytes_;  // bytes_, or the borrowed bytes
    const SparseBytes* sparse_ = nullptr;  // owned; set for a sparse file (a raw pointer keeps
                                           // the standard layout)
    uint32_t pos_ = 0;
    bool closed_ = false;
    bool child_ = false;  // created by Open; never the path opener
    bool recording_ = true;
    std::vector<HostCall> calls_;
    size_t counted_[5] = {};         // calls per op since clearCalls()
    size_t failed_[5] = {};          // of those, the ones that returned -1
    size_t seen_[5] = {};            // calls per op since construction
    std::vector<size_t> failAt_[5];  // values of seen_ that fail
    bool failAlways_[5] = {};
    uint32_t shortReads_ = 0;
    bool failedReadLeavesCount_ = true;
    std::optional<uint32_t> failedTellAnswer_;
    std::optional<uint64_t> readBudget_;  // bytes still to deliver, when limited
    std::vector<Openable> openables_;
    std::vector<std::unique_ptr<MemoryFile>> opened_;
};

// One output routine call, with copies of what it was handed.
struct OutputEvent {
    int id;                    // SO_END_MARK, SO_CELL_VALUE, SO_COLUMNS_BEGIN, ...
    uint32_t a = 0, b = 0;     // END_MARK: kind, value; SECTION_KIND: kind; DATE_ORIGIN: day, flags
    bool isNull = false;       // CELL_VALUE with a null pointer
    std::string text;          // CELL_VALUE of a text column: the NUL-terminated text
    std::vector<uint8_t> raw;  // CELL_VALUE of an 8-byte column: the 8 bytes
    ColumnDesc desc{};         // COLUMN_DESC: a copy of all 60 bytes
    uint32_t user1 = 0, user2 = 0;
};

using SetSoRtnFn = void (*)(int32_t, SoRtn, SmdProc*);
using SetUserFn = void (*)(uint32_t, uint32_t, SmdProc*);

// Output routines that record every call.
class OutputRecorder {
  public:
    // Installs routines for the 7 ids the filter calls through the given
    // functions (the exported names by default, or the routine table's slots)
    // and sets the user words to this recorder, split into low and high halves.
    void install(SmdProc* proc, SetSoRtnFn setSoRtn = VwSetSoRtn, SetUserFn setUser = VwSetUser);

    std::vector<OutputEvent> events;
    // Answer to each EM_RECORD_END: called with the 0-based index of the record
    // end mark and its value; without it the answer is 0.
    std::function<int32_t(size_t recordIndex, uint32_t recordPos)> endMarkAnswer;
    // How a cell is copied: by default from the kinds of the ColumnDesc calls
    // seen (11 text, 4 eight bytes; columns of other kinds get no cells), the
    // k-th cell of a record going to the k-th such column. Cells are counted
    // from the last end mark seen, modulo the number of such columns, so that
    // records read with the dummy SOEndMark keep their columns too.
    // forceCellKind overrides that, for direct calls of the value readers.
    std::optional<uint16_t> forceCellKind;

    std::vector<OutputEvent> byId(int id) const;
    // EM_RECORD_END marks seen so far.
    size_t recordEnds() const { return recordEnds_; }
    uint32_t user1() const;
    uint32_t user2() const;

  private:
    static OutputRecorder& from(uint32_t user1, uint32_t user2);
    OutputEvent& add(int id, uint32_t user1, uint32_t user2);

    static int32_t endMark(uint32_t kind, uint32_t value, uint32_t user1, uint32_t user2);
    static int32_t cellValue(const void* value, uint32_t user1, uint32_t user2);
    static int32_t columnsBegin(uint32_t user1, uint32_t user2);
    static int32_t columnDesc(const ColumnDesc* desc, uint32_t user1, uint32_t user2);
    static int32_t columnsEnd(uint32_t user1, uint32_t user2);
    static int32_t sectionKind(uint32_t kind, uint32_t user1, uint32_t user2);
    static int32_t dateOrigin(uint32_t day, uint32_t flags, uint32_t user1, uint32_t user2);

    std::vector<uint16_t> columnKinds_;
    size_t cellIndex_ = 0;
    size_t recordEnds_ = 0;
};

}  // namespace smdtest
