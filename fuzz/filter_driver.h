// Drives one document through the filter's routine table the way a viewer
// host does, with the host's behaviour chosen by a few control bytes, and
// checks what reached the host. Shared by the fuzz target (which aborts on a
// problem) and the test that replays the kept regression inputs.
//
// Input layout: kControlBytes control bytes, then the file from offset 0x810
// on. The 0x810 bytes before the header are never read by the reader, so the
// file is those bytes as zeros followed by the rest of the input; every
// mutation then lands on a byte that matters.
//
//   control[0]  end marks: low 4 bits k; with k > 0 the host asks to stop
//               after every k-th record. Bit 4: the other answers are
//               0x10000 (nonzero, but its low 16 bits are 0).
//   control[1]  save: bit 7 clear saves the position at the first stop after
//               at least (control[1] & 0x7F) records (0: right after the
//               section), and after the end restores it and reads on again.
//   control[2]  direct reread after the end: of the record whose end mark
//               came (control[2] & 0x7F)-th, modulo their number; with bit 7
//               set, of an arbitrary position instead.
//   control[3]  short reads: low 6 bits 0 none, else every Read delivers at
//               most kShortReads[control[3] % 8] bytes. Bits 6-7: far mode
//               (see kFarBases): the file is seen again behind a hole, at a
//               base just below 2^31 or 2^32, and right after the section
//               the host restores the opened position moved to that copy, so
//               that the walk reads across 2 GiB or up to 4 GiB.
//   control[4]  host fault: 0 none, else the (control[4] >> 2)-th call of
//               Read, Seek or Tell (control[4] & 3: 1, 2, 3) fails.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "smdfilter.h"

namespace smdfuzz {

inline constexpr size_t kControlBytes = 5;
inline constexpr uint32_t kFileOffset = 0x810;
inline constexpr std::array<uint32_t, 8> kShortReads = {1, 2, 3, 7, 64, 511, 2047, 2049};
// VwStreamRead delivers at least one record per call that returns 0, and
// the record count has 16 bits.
inline constexpr size_t kMaxReadCalls = 65536 + 2;
// Far mode 1 to 3: the boundary below which the copy of the file starts.
inline constexpr std::array<uint64_t, 4> kFarBases = {0, uint64_t{1} << 31, uint64_t{1} << 32,
                                                      uint64_t{1} << 31};

enum class Op { None, Read, Seek, Tell };

// What the host does with one document.
struct Scenario {
    std::vector<uint8_t> file;
    const std::vector<uint8_t>* sharedFile = nullptr;  // read in place of file when set
    unsigned stopEvery = 0;         // ask to stop after every k-th record (0: never)
    int32_t goOnAnswer = 0;         // the answer to the other record end marks
    bool saves = false;             // save at the first stop after saveAfter records,
    unsigned saveAfter = 0;         // restore after the end and read on again
    bool rereads = true;            // a direct reread after the end:
    bool rereadsArbitrary = false;  // of an arbitrary position (rereadIndex / 127 of the file)
    unsigned rereadIndex = 0;       // or of the record whose end mark came rereadIndex-th
    uint32_t shortReads = 0;        // every Read delivers at most this many bytes (0: no limit)
    Op faultOp = Op::None;          // the faultAt-th call of this operation fails
    size_t faultAt = 0;
    uint64_t farBase = 0;           // 0, or where the file is seen again behind a hole

    // The size of the file that the host presents.
    uint64_t size() const { return std::min(farBase + bytes().size(), uint64_t{1} << 32); }

    bool faulty() const { return faultOp != Op::None; }
    const std::vector<uint8_t>& bytes() const { return sharedFile != nullptr ? *sharedFile : file; }
};

// A fuzz input: control bytes and a file (see the top of this file).
struct FuzzCase {
    std::array<uint8_t, kControlBytes> control{};
    std::vector<uint8_t> file;

    Scenario scenario() const {
        Scenario s;
        s.file = file;
        s.stopEvery = control[0] & 0x0Fu;
        s.goOnAnswer = (control[0] & 0x10u) != 0 ? 0x10000 : 0;
        s.saves = (control[1] & 0x80u) == 0;
        s.saveAfter = control[1] & 0x7Fu;
        s.rereadsArbitrary = (control[2] & 0x80u) != 0;
        s.rereadIndex = control[2] & 0x7Fu;
        s.shortReads =
            (control[3] & 0x3Fu) == 0 ? 0 : kShortReads[control[3] % kShortReads.size()];
        if (unsigned far = control[3] >> 6; far != 0) {
            // Starts the copy a little below the boundary: by the file's own size
            // (mode 1 and 2, so the copy crosses it) or by half of it (mode 3).
            uint64_t below = far == 3 ? file.size() / 2 : file.size();
            s.farBase = kFarBases[far] - std::min<uint64_t>(below, kFarBases[far]);
        }
        if ((control[4] >> 2) != 0) s.faultOp = static_cast<Op>(control[4] & 3u);
        s.faultAt = control[4] >> 2;
        return s;
    }
};

inline FuzzCase decode(const uint8_t* data, size_t size) {
    FuzzCase c;
    size_t n = std::min(size, kControlBytes);
    if (n != 0) std::memcpy(c.control.data(), data, n);
    c.file.assign(kFileOffset, 0);
    if (size > kControlBytes) c.file.insert(c.file.end(), data + kControlBytes, data + size);
    return c;
}

// The fuzz input that decodes to this file (whose first 0x810 bytes are
// dropped) and these control bytes.
inline std::vector<uint8_t> encode(const std::array<uint8_t, kControlBytes>& control,
                                   const std::vector<uint8_t>& file) {
    std::vector<uint8_t> out(control.begin(), control.end());
    if (file.size() > kFileOffset) out.insert(out.end(), file.begin() + kFileOffset, file.end());
    return out;
}

// A BlockFile over bytes in memory with short reads and one failing call,
// which counts the calls of each operation. It records nothing else, so that
// a file read byte by byte past its end (every such get asks the host again)
// stays cheap.
class ScriptedFile {
  public:
    ScriptedFile(const std::vector<uint8_t>& bytes, uint32_t shortReads = 0, Op faultOp = Op::None,
                 size_t faultAt = 0, uint64_t farBase = 0)
        : bytes_(&bytes),
          shortReads_(shortReads),
          faultOp_(faultOp),
          faultAt_(faultAt),
          farBase_(farBase) {}

    BlockFile* handle() { return &file_; }
    bool seekFailed() const { return seekFailed_; }
    bool budgetSpent() const { return farBase_ != 0 && farBudget_ == 0; }
    size_t calls(Op op) const { return calls_[static_cast<size_t>(op)]; }

  private:
    static ScriptedFile& of(BlockFile* self) { return *reinterpret_cast<ScriptedFile*>(self); }
    bool fault(Op op) {
        size_t n = ++calls_[static_cast<size_t>(op)];
        return op == faultOp_ && n == faultAt_;
    }
    static int32_t closeOp(BlockFile*) { return 0; }
    static int32_t readOp(BlockFile* self, void* dest, uint32_t wanted, uint32_t* got) {
        ScriptedFile& f = of(self);
        if (f.fault(Op::Read)) return -1;
        uint64_t left = f.pos_ < f.size() && f.farBudget_ > 0 ? f.size() - f.pos_ : 0;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(wanted, left));
        if (f.shortReads_ != 0) n = std::min(n, f.shortReads_);
        f.copy(static_cast<uint8_t*>(dest), n);
        if (f.farBase_ != 0) f.farBudget_ -= std::min<uint64_t>(n, f.farBudget_);
        f.pos_ += n;
        *got = n;
        return 0;
    }
    // A file past 4 GiB: positions have 32 bits, so the host serves the first 4 GiB.
    uint64_t size() const { return std::min(farBase_ + bytes_->size(), uint64_t{1} << 32); }
    // The bytes at pos_: the file, zeros up to farBase_ (when set), the file again.
    void copy(uint8_t* dest, uint32_t n) const {
        for (uint64_t p = pos_, end = uint64_t{pos_} + n; p < end;) {
            const bool far = farBase_ != 0 && p >= farBase_;
            const uint64_t inFile = far ? p - farBase_ : p;
            const uint64_t stop = far || farBase_ == 0 ? end : std::min<uint64_t>(end, farBase_);
            const uint64_t have =
                inFile < bytes_->size() ? std::min<uint64_t>(stop - p, bytes_->size() - inFile) : 0;
            if (have != 0) std::memcpy(dest + (p - pos_), bytes_->data() + inFile, have);
            std::memset(dest + (p - pos_) + have, 0, stop - p - have);
            p = stop;
        }
    }
    static int32_t seekOp(BlockFile* self, uint32_t whence, int32_t offset) {
        ScriptedFile& f = of(self);
        // From the start the offset is an unsigned 32-bit position.
        int64_t target = whence == 2 ? static_cast<int64_t>(f.size()) + offset
                                     : int64_t{static_cast<uint32_t>(offset)};
        if (f.fault(Op::Seek) || whence == 1 || whence > 2 || target < 0 ||
            target > int64_t{UINT32_MAX}) {
            f.seekFailed_ = true;
            return -1;
        }
        f.pos_ = static_cast<uint32_t>(target);
        return 0;
    }
    static int32_t tellOp(BlockFile* self, uint32_t* pos) {
        ScriptedFile& f = of(self);
        if (f.fault(Op::Tell)) return -1;
        *pos = f.pos_;
        return 0;
    }
    static int32_t openOp(BlockFile**, uint32_t, const void*, uint32_t) { return -1; }

    BlockFile file_{closeOp, readOp, nullptr, seekOp, tellOp, nullptr, openOp};  // first member
    const std::vector<uint8_t>* bytes_;
    uint32_t pos_ = 0;
    uint32_t shortReads_;
    Op faultOp_;
    size_t faultAt_;
    uint64_t farBase_;
    // With a hole, the filter may read its zeros by the megabyte (fixed-width
    // fields of wide widths, all of them data): past this many bytes the
    // file ends, so that one input stays within the fuzzer's time limit.
    uint64_t farBudget_ = uint64_t{4} << 20;
    size_t calls_[4] = {};
    bool seekFailed_ = false;
};
static_assert(std::is_standard_layout_v<ScriptedFile>, "the BlockFile must be at offset 0");

// One output call, with a copy of what it was handed.
struct Event {
    int id = 0;
    uint32_t a = 0, b = 0;  // END_MARK: kind, value; SECTION_KIND: kind; DATE_ORIGIN: day, flags
    bool isNull = false;    // CELL_VALUE with a null pointer
    std::string bytes;      // CELL_VALUE: the text without its NUL, or the 8 bytes
    ColumnDesc desc{};      // COLUMN_DESC
};

// Output routines that record every call. A cell is copied by the kind of
// the column it belongs to: the k-th cell of a record goes to the k-th column
// whose kind is text or 8 bytes (columns of other kinds get no cells).
class Recorder {
  public:
    std::vector<Event> events;
    size_t recordEnds = 0;  // EM_RECORD_END marks so far
    std::function<int32_t(size_t recordIndex)> endMarkAnswer;

    void install(const VwRtn* table, SmdProc* proc) {
        auto setSo = reinterpret_cast<void (*)(int32_t, SoRtn, SmdProc*)>(table[RTN_SET_SO_RTN]);
        auto setUser =
            reinterpret_cast<void (*)(uint32_t, uint32_t, SmdProc*)>(table[RTN_SET_USER]);
        setSo(SO_END_MARK, reinterpret_cast<SoRtn>(&endMark), proc);
        setSo(SO_CELL_VALUE, reinterpret_cast<SoRtn>(&cellValue), proc);
        setSo(SO_COLUMNS_BEGIN, reinterpret_cast<SoRtn>(&columnsBegin), proc);
        setSo(SO_COLUMN_DESC, reinterpret_cast<SoRtn>(&columnDesc), proc);
        setSo(SO_COLUMNS_END, reinterpret_cast<SoRtn>(&columnsEnd), proc);
        setSo(SO_SECTION_KIND, reinterpret_cast<SoRtn>(&sectionKind), proc);
        setSo(SO_DATE_ORIGIN, reinterpret_cast<SoRtn>(&dateOrigin), proc);
        auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
        setUser(static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), proc);
    }

  private:
    static Recorder& of(uint32_t user1, uint32_t user2) {
        uint64_t bits = (static_cast<uint64_t>(user2) << 32) | user1;
        return *reinterpret_cast<Recorder*>(static_cast<uintptr_t>(bits));
    }
    Event& add(int id) {
        events.emplace_back();
        events.back().id = id;
        return events.back();
    }
    static int32_t endMark(uint32_t kind, uint32_t value, uint32_t u1, uint32_t u2) {
        Recorder& r = of(u1, u2);
        Event& e = r.add(SO_END_MARK);
        e.a = kind;
        e.b = value;
        r.cell_ = 0;
        if (kind != EM_RECORD_END) return 0;
        size_t n = r.recordEnds++;
        return r.endMarkAnswer ? r.endMarkAnswer(n) : 0;
    }
    static int32_t cellValue(const void* value, uint32_t u1, uint32_t u2) {
        Recorder& r = of(u1, u2);
        Event& e = r.add(SO_CELL_VALUE);
        size_t cell = r.cell_++;
        if (value == nullptr) {
            e.isNull = true;
        } else if (cell < r.valueKinds_.size()) {
            const char* p = static_cast<const char*>(value);
            if (r.valueKinds_[cell] == COLUMN_KIND_TEXT)
                e.bytes = p;
            else
                e.bytes.assign(p, 8);
        }
        return 0;
    }
    static int32_t columnsBegin(uint32_t u1, uint32_t u2) {
        Recorder& r = of(u1, u2);
        r.add(SO_COLUMNS_BEGIN);
        r.valueKinds_.clear();
        return 0;
    }
    static int32_t columnDesc(const ColumnDesc* desc, uint32_t u1, uint32_t u2) {
        Recorder& r = of(u1, u2);
        r.add(SO_COLUMN_DESC).desc = *desc;
        if (desc->cellKind == COLUMN_KIND_TEXT || desc->cellKind == COLUMN_KIND_RAW8)
            r.valueKinds_.push_back(desc->cellKind);
        return 0;
    }
    static int32_t columnsEnd(uint32_t u1, uint32_t u2) {
        of(u1, u2).add(SO_COLUMNS_END);
        return 0;
    }
    static int32_t sectionKind(uint32_t kind, uint32_t u1, uint32_t u2) {
        of(u1, u2).add(SO_SECTION_KIND).a = kind;
        return 0;
    }
    static int32_t dateOrigin(uint32_t day, uint32_t flags, uint32_t u1, uint32_t u2) {
        Event& e = of(u1, u2).add(SO_DATE_ORIGIN);
        e.a = day;
        e.b = flags;
        return 0;
    }

    std::vector<uint16_t> valueKinds_;
    size_t cell_ = 0;
};

// One document as a host holds it: the routine table, the instance record
// and the stream over the file, in the calling order.
class Host {
  public:
    explicit Host(BlockFile* file) {
        VwGetRtns(table_, 19);
        proc_ = at<SmdProc* (*)()>(RTN_ALLOC_PROC)();
        if (proc_ == nullptr) return;
        at<void (*)(BlockFile*, CharStream**, SmdProc*)>(RTN_LOCAL_UP)(file, &stream_, proc_);
        if (stream_ != nullptr) out.install(table_, proc_);
    }
    ~Host() {
        if (stream_ != nullptr) {
            BlockFile* back = nullptr;
            at<void (*)(CharStream*, BlockFile**, SmdProc*)>(RTN_LOCAL_DOWN)(stream_, &back, proc_);
        }
        if (proc_ != nullptr) at<void (*)(SmdProc*)>(RTN_FREE_PROC)(proc_);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool ready() const { return stream_ != nullptr; }
    int32_t open() {
        FileInfo info;
        return at<int32_t (*)(CharStream*, uint32_t, uint32_t, FileInfo*, SmdProc*)>(
            RTN_STREAM_OPEN)(stream_, 0, 0, &info, proc_);
    }
    int32_t section() { return stream(RTN_STREAM_SECTION); }
    int32_t read() { return stream(RTN_STREAM_READ); }
    int32_t tell() { return stream(RTN_STREAM_TELL); }
    int32_t seek() { return stream(RTN_STREAM_SEEK); }
    int32_t readRecord(uint32_t pos) {
        return at<int32_t (*)(CharStream*, uint32_t, SmdProc*)>(RTN_STREAM_READ_RECORD)(stream_,
                                                                                        pos, proc_);
    }
    SmdSave getData() {
        SmdSave save{};
        at<void (*)(void*, SmdProc*)>(RTN_GET_DATA)(&save, proc_);
        return save;
    }
    void setData(const SmdSave& save) {
        at<void (*)(const void*, SmdProc*)>(RTN_SET_DATA)(&save, proc_);
    }

    Recorder out;

  private:
    template <typename Fn>
    Fn at(int slot) const {
        return reinterpret_cast<Fn>(table_[slot]);
    }
    int32_t stream(int slot) {
        return at<int32_t (*)(CharStream*, SmdProc*)>(slot)(stream_, proc_);
    }

    VwRtn table_[RTN_TABLE_SIZE] = {};
    SmdProc* proc_ = nullptr;
    CharStream* stream_ = nullptr;
};

// One output call as a line of text, for comparing deliveries.
inline std::string describe(const Event& e) {
    std::string s =
        "id " + std::to_string(e.id) + " a " + std::to_string(e.a) + " b " + std::to_string(e.b);
    if (e.id == SO_CELL_VALUE) {
        s += e.isNull ? " null" : " value";
        for (char b : e.bytes) s += " " + std::to_string(static_cast<uint8_t>(b));
    }
    if (e.id == SO_COLUMN_DESC) {
        const auto* p = reinterpret_cast<const uint8_t*>(&e.desc);
        s += " desc";
        for (size_t i = 0; i < sizeof e.desc; ++i) s += " " + std::to_string(p[i]);
    }
    return s;
}

inline std::vector<std::string> describeAll(const std::vector<Event>& events, size_t from = 0,
                                            size_t to = SIZE_MAX) {
    std::vector<std::string> out;
    for (size_t i = from; i < std::min(to, events.size()); ++i) out.push_back(describe(events[i]));
    return out;
}

// What one run of the scenario delivered.
struct Run {
    std::vector<Event> events;
    std::vector<std::string> results;  // every routine's result, in order
    std::vector<std::string> problems;
    // A host Seek failed. The refill then reads from wherever the host file
    // stands, so what comes next depends on where earlier reads left it.
    bool seekFailed = false;
    size_t calls[4] = {};  // host calls made, by Op
};

namespace detail {

inline bool isOneOf(int32_t v, std::initializer_list<int32_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// The record count that the file declares, when the file holds it.
inline uint32_t declaredRecords(const std::vector<uint8_t>& file) {
    if (file.size() < kFileOffset + 2) return 0xFFFF;
    return file[kFileOffset] + 256u * file[kFileOffset + 1];
}

// Calls VwStreamRead until it returns nonzero, calling between(...) after
// each 0; records every result. False when it never ends.
template <typename Between>
bool readToEnd(Host& host, Run& run, int32_t& last, Between between) {
    for (size_t calls = 0; calls < kMaxReadCalls; ++calls) {
        last = host.read();
        run.results.push_back("read " + std::to_string(last));
        if (!isOneOf(last, {VW_READ_STOPPED, VW_READ_DONE, VW_READ_REFUSED}))
            run.problems.push_back("VwStreamRead gave " + std::to_string(last));
        if (last != VW_READ_STOPPED) return true;
        between();
    }
    run.problems.push_back("VwStreamRead never reached the end of the data");
    return false;
}

// Checks the shape of a delivery: per record exactly one cell per column of
// a value kind, texts within their column's width and without tildes, at
// most 50 columns, and in the first pass (the events before firstPassEnd) no
// more records than the file declares and no record beyond its end.
inline void checkDelivery(const Scenario& c, Run& run, size_t firstPassEnd) {
    std::vector<uint16_t> valueKinds;
    std::vector<int16_t> valueWidths;
    size_t records = 0, cells = 0;
    bool columnsDone = false;
    for (size_t i = 0; i < run.events.size(); ++i) {
        const Event& e = run.events[i];
        switch (e.id) {
            case SO_COLUMNS_BEGIN:
                valueKinds.clear();
                valueWidths.clear();
                break;
            case SO_COLUMN_DESC:
                if (e.desc.size != COLUMN_DESC_SIZE)
                    run.problems.push_back("ColumnDesc size not 60");
                if (e.desc.cellKind == COLUMN_KIND_TEXT || e.desc.cellKind == COLUMN_KIND_RAW8) {
                    valueKinds.push_back(e.desc.cellKind);
                    valueWidths.push_back(e.desc.cellParam);
                }
                break;
            case SO_COLUMNS_END:
                columnsDone = true;
                if (valueKinds.size() > 50)
                    run.problems.push_back("more than 50 columns described");
                break;
            case SO_CELL_VALUE: {
                size_t cell = cells++;
                if (!columnsDone) {
                    run.problems.push_back("a cell before the columns were described");
                } else if (cell >= valueKinds.size()) {
                    run.problems.push_back("more cells in a record than value columns");
                } else if (valueKinds[cell] == COLUMN_KIND_TEXT && !e.isNull) {
                    int limit = std::clamp<int>(valueWidths[cell], 0, 1024);
                    if (e.bytes.size() > static_cast<size_t>(limit))
                        run.problems.push_back("a text longer than its column allows");
                    if (e.bytes.find('~') != std::string::npos)
                        run.problems.push_back("a tilde reached the host");
                }
                break;
            }
            case SO_END_MARK:
                if (e.a == EM_RECORD_END) {
                    if (columnsDone && cells != valueKinds.size())
                        run.problems.push_back("a record with " + std::to_string(cells) +
                                               " cells for " + std::to_string(valueKinds.size()) +
                                               " value columns");
                    if (i < firstPassEnd) {
                        ++records;
                        if (e.b > c.size())
                            run.problems.push_back("a record position beyond the end of the file");
                    }
                } else if (e.a != EM_DATA_END) {
                    run.problems.push_back("an unknown end mark kind");
                }
                cells = 0;
                break;
            default:
                break;
        }
    }
    if (records > declaredRecords(c.bytes()))
        run.problems.push_back(std::to_string(records) + " records delivered, " +
                               std::to_string(declaredRecords(c.bytes())) + " declared");
}

// The save block right after the open and section of the file alone, read
// by a host that behaves.
inline SmdSave openedPosition(const std::vector<uint8_t>& bytes) {
    ScriptedFile file(bytes);
    Host host(file.handle());
    if (!host.ready() || host.open() != 0) return SmdSave{};
    host.section();
    return host.getData();
}

// The events of the record whose end mark is events[endMark].
inline std::vector<std::string> recordEventsAt(const std::vector<Event>& events, size_t endMark) {
    size_t begin = endMark;
    while (begin > 0 && events[begin - 1].id == SO_CELL_VALUE) --begin;
    return describeAll(events, begin, endMark + 1);
}

}  // namespace detail

inline Run runScenario(const Scenario& c) {
    Run run;
    ScriptedFile file(c.bytes(), c.shortReads, c.faultOp, c.faultAt, c.farBase);
    Host host(file.handle());
    if (!host.ready()) {
        run.problems.push_back("no instance or stream");
        return run;
    }
    Recorder& out = host.out;
    const unsigned every = c.stopEvery;
    const int32_t goOn = c.goOnAnswer;
    out.endMarkAnswer = [every, goOn](size_t index) -> int32_t {
        return every != 0 && (index + 1) % every == 0 ? 1 : goOn;
    };
    auto finish = [&](size_t firstPassEnd) {
        run.events = out.events;
        run.seekFailed = file.seekFailed();
        for (Op op : {Op::Read, Op::Seek, Op::Tell})
            run.calls[static_cast<size_t>(op)] = file.calls(op);
        detail::checkDelivery(c, run, firstPassEnd);
        return run;
    };

    int32_t opened = host.open();
    run.results.push_back("open " + std::to_string(opened));
    if (!detail::isOneOf(opened, {VW_OPEN_OK, VW_OPEN_REFUSED, VW_OPEN_EMPTY}))
        run.problems.push_back("VwStreamOpen gave " + std::to_string(opened));
    if (opened != VW_OPEN_OK) return finish(SIZE_MAX);
    int32_t sectioned = host.section();
    run.results.push_back("section " + std::to_string(sectioned));
    if (sectioned != 0) run.problems.push_back("VwStreamSection gave " + std::to_string(sectioned));
    if (c.farBase != 0) {
        // The same chain, in the copy behind the hole: where the open finds
        // the first record in the file alone, moved to the copy. (In this
        // file the hole's zeros follow the first copy, so its own walk would
        // go on into them.)
        SmdSave moved = detail::openedPosition(c.bytes());
        const auto far = static_cast<uint32_t>(c.farBase);
        moved.curRecPos += far;
        moved.nextRecPos += far;
        moved.savePos = moved.curRecPos;  // where the stream must stand to read on
        host.setData(moved);
        run.results.push_back("seek " + std::to_string(host.seek()));
    }

    // The first pass, saving the position at the chosen stop.
    bool saved = false;
    SmdSave save{};
    size_t savedAt = 0;  // events delivered when the position was saved
    auto maybeSave = [&] {
        if (!c.saves || saved || out.recordEnds < c.saveAfter) return;
        run.results.push_back("tell " + std::to_string(host.tell()));
        save = host.getData();
        savedAt = out.events.size();
        saved = true;
    };
    maybeSave();
    int32_t last = 0;
    bool finished = detail::readToEnd(host, run, last, maybeSave);
    const size_t firstPassEnd = out.events.size();

    // Once at the end, a further call gives the same result and one more
    // end of data.
    if (finished) {
        int32_t again = host.read();
        run.results.push_back("read " + std::to_string(again));
        const auto& ev = out.events;
        bool oneDataEnd = ev.size() == firstPassEnd + 1 && ev.back().id == SO_END_MARK &&
                          ev.back().a == EM_DATA_END;
        if (again != last || !oneDataEnd)
            run.problems.push_back("a read after the end did not repeat the end");
    }
    const std::vector<Event> firstPass = out.events;
    // Deliveries are compared only while the host has behaved (see Run).
    auto comparable = [&] { return !c.faulty() && !file.seekFailed() && !file.budgetSpent(); };

    // A direct reread of one record.
    std::vector<size_t> recordEnds;
    for (size_t i = 0; i < firstPass.size(); ++i)
        if (firstPass[i].id == SO_END_MARK && firstPass[i].a == EM_RECORD_END)
            recordEnds.push_back(i);
    if (c.rereads && c.rereadsArbitrary) {
        uint32_t pos = static_cast<uint32_t>((c.rereadIndex * (c.size() + 64)) / 127);
        size_t before = out.events.size();
        int32_t r = host.readRecord(pos);
        run.results.push_back("readRecord " + std::to_string(r));
        if (r != 0) run.problems.push_back("VwStreamReadRecord gave " + std::to_string(r));
        const auto& ev = out.events;
        if (ev.size() == before || ev.back().id != SO_END_MARK || ev.back().a != EM_RECORD_END ||
            ev.back().b != pos)
            run.problems.push_back("a direct read did not end with its record's end mark");
    } else if (c.rereads && !recordEnds.empty()) {
        size_t k = recordEnds[c.rereadIndex % recordEnds.size()];
        size_t before = out.events.size();
        bool wasComparable = comparable();
        int32_t r = host.readRecord(firstPass[k].b);
        run.results.push_back("readRecord " + std::to_string(r));
        if (r != 0) run.problems.push_back("VwStreamReadRecord gave " + std::to_string(r));
        if (wasComparable && comparable() &&
            describeAll(out.events, before) != detail::recordEventsAt(firstPass, k))
            run.problems.push_back("a direct reread delivered another record");
    }

    // Back to the saved position: the rest of the document again.
    if (saved) {
        size_t before = out.events.size();
        bool wasComparable = comparable();
        host.setData(save);
        int32_t s = host.seek();
        run.results.push_back("seek " + std::to_string(s));
        if (!detail::isOneOf(s, {VW_SEEK_OK, VW_SEEK_FAILED}))
            run.problems.push_back("VwStreamSeek gave " + std::to_string(s));
        int32_t end = 0;
        detail::readToEnd(host, run, end, [] {});
        if (wasComparable && comparable() &&
            describeAll(out.events, before) != describeAll(firstPass, savedAt, firstPassEnd))
            run.problems.push_back(
                "reading on from a restored position delivered another document");
    }
    return finish(firstPassEnd);
}

// Runs the scenario and, when it reads in short pieces without faults, again
// with whole reads: both must deliver the same. Returns every problem found.
inline std::vector<std::string> checkScenario(const Scenario& c) {
    Run run = runScenario(c);
    // Behind a hole the file ends after a budget of bytes read, which
    // depends on the pieces they are read in.
    if (c.shortReads != 0 && !c.faulty() && !run.seekFailed && c.farBase == 0) {
        Scenario whole = c;
        whole.shortReads = 0;
        Run wholeRun = runScenario(whole);
        if (!wholeRun.seekFailed && (describeAll(wholeRun.events) != describeAll(run.events) ||
                                     wholeRun.results != run.results))
            run.problems.push_back("short reads delivered another document than whole reads");
    }
    return run.problems;
}

inline std::vector<std::string> checkFilter(const FuzzCase& c) {
    return checkScenario(c.scenario());
}

}  // namespace smdfuzz
