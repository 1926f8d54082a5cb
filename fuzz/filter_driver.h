// SPDX-License-Identifier: MIT
// Drives one document through the filter's routine table the way a viewer
// host does, with the host's behaviour chosen by a few control bytes, and
// checks what reached the host. Shared by the fuzz target (which aborts on a
// problem) and the tests that replay the kept regression inputs and run
// scenarios of their own. The host is the tests' own (support/document.h
// over a MemoryFile of support/recording_host.h), counting its calls
// without keeping them.
//
// Input layout (fuzz_input.h): kControlBytes control bytes, then the file
// from offset 0x810 on.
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
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "smdfilter.h"
#include "support/document.h"
#include "support/recording_host.h"

namespace smdfuzz {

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
    uint64_t farBase = 0;  // 0, or where the file is seen again behind a hole

    // The size of the file that the host presents.
    uint64_t size() const { return std::min(farBase + bytes().size(), uint64_t{1} << 32); }

    bool faulty() const { return faultOp != Op::None; }
    const std::vector<uint8_t>& bytes() const { return sharedFile != nullptr ? *sharedFile : file; }
};

// The host behaviour that a fuzz input's control bytes choose, over its file.
inline Scenario scenarioOf(const FuzzCase& input) {
    const std::array<uint8_t, kControlBytes>& control = input.control;
    const std::vector<uint8_t>& file = input.file;
    Scenario s;
    s.file = file;
    s.stopEvery = control[0] & 0x0Fu;
    s.goOnAnswer = (control[0] & 0x10u) != 0 ? 0x10000 : 0;
    s.saves = (control[1] & 0x80u) == 0;
    s.saveAfter = control[1] & 0x7Fu;
    s.rereadsArbitrary = (control[2] & 0x80u) != 0;
    s.rereadIndex = control[2] & 0x7Fu;
    s.shortReads = (control[3] & 0x3Fu) == 0 ? 0 : kShortReads[control[3] % kShortReads.size()];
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

// With a hole, the filter may read its zeros by the megabyte (fixed-width
// fields of wide widths, all of them data): past this many bytes the file
// ends, so that one input stays within the fuzzer's time limit.
inline constexpr uint64_t kFarReadBudget = uint64_t{4} << 20;

inline smdtest::HostOp hostOp(Op op) {
    switch (op) {
        case Op::Read:
            return smdtest::HostOp::Read;
        case Op::Seek:
            return smdtest::HostOp::Seek;
        default:
            return smdtest::HostOp::Tell;
    }
}

// The host of one scenario: the document over its file, which counts its
// calls without keeping them and behaves as the scenario says.
inline std::unique_ptr<smdtest::Document> hostFor(const Scenario& c) {
    std::unique_ptr<smdtest::Document> doc;
    if (c.farBase != 0) {
        // The file, zeros up to farBase, the file again.
        smdtest::SparseBytes sparse;
        sparse.put(0, c.bytes()).put(c.farBase, c.bytes());
        doc = std::make_unique<smdtest::Document>(std::move(sparse));
    } else {
        doc = std::make_unique<smdtest::Document>(smdtest::MemoryFile::Borrowed{&c.bytes()});
    }
    smdtest::MemoryFile& file = doc->file();
    file.setRecording(false);
    file.setShortReads(c.shortReads);
    if (c.faulty()) file.failNth(hostOp(c.faultOp), c.faultAt);
    if (c.farBase != 0) file.setReadBudget(kFarReadBudget);
    return doc;
}

using smdtest::OutputEvent;

// One output call as a line of text, for comparing deliveries: its id and
// numbers, a cell's bytes (text or 8 bytes), a column's whole ColumnDesc.
inline std::string describe(const OutputEvent& e) {
    std::string s =
        "id " + std::to_string(e.id) + " a " + std::to_string(e.a) + " b " + std::to_string(e.b);
    if (e.id == SO_CELL_VALUE) {
        s += e.isNull ? " null" : " value";
        for (char b : e.text) s += " " + std::to_string(static_cast<uint8_t>(b));
        for (uint8_t b : e.raw) s += " " + std::to_string(b);
    }
    if (e.id == SO_COLUMN_DESC) {
        const auto* p = reinterpret_cast<const uint8_t*>(&e.desc);
        s += " desc";
        for (size_t i = 0; i < sizeof e.desc; ++i) s += " " + std::to_string(p[i]);
    }
    return s;
}

inline std::vector<std::string> describeAll(const std::vector<OutputEvent>& events, size_t from = 0,
                                            size_t to = SIZE_MAX) {
    std::vector<std::string> out;
    for (size_t i = from; i < std::min(to, events.size()); ++i) out.push_back(describe(events[i]));
    return out;
}

// What one run of the scenario delivered.
struct Run {
    std::vector<OutputEvent> events;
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
bool readToEnd(smdtest::Document& host, Run& run, int32_t& last, Between between) {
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
        const OutputEvent& e = run.events[i];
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
                    if (e.text.size() > static_cast<size_t>(limit))
                        run.problems.push_back("a text longer than its column allows");
                    if (e.text.find('~') != std::string::npos)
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
    smdtest::Document host(smdtest::MemoryFile::Borrowed{&bytes});
    host.file().setRecording(false);
    if (host.open() != VW_OPEN_OK) return SmdSave{};
    host.section();
    return host.getData();
}

// The events of the record whose end mark is events[endMark].
inline std::vector<std::string> recordEventsAt(const std::vector<OutputEvent>& events,
                                               size_t endMark) {
    size_t begin = endMark;
    while (begin > 0 && events[begin - 1].id == SO_CELL_VALUE) --begin;
    return describeAll(events, begin, endMark + 1);
}

}  // namespace detail

inline Run runScenario(const Scenario& c) {
    Run run;
    std::unique_ptr<smdtest::Document> doc;
    try {
        doc = hostFor(c);
    } catch (const std::bad_alloc&) {
        run.problems.push_back("no instance or stream");
        return run;
    }
    smdtest::Document& host = *doc;
    smdtest::MemoryFile& file = host.file();
    smdtest::OutputRecorder& out = host.out();
    const unsigned every = c.stopEvery;
    const int32_t goOn = c.goOnAnswer;
    out.endMarkAnswer = [every, goOn](size_t index, uint32_t) -> int32_t {
        return every != 0 && (index + 1) % every == 0 ? EM_ANSWER_STOP : goOn;
    };
    const auto seekFailed = [&file] { return file.failures(smdtest::HostOp::Seek) != 0; };
    auto finish = [&](size_t firstPassEnd) {
        run.events = out.events;
        run.seekFailed = seekFailed();
        for (Op op : {Op::Read, Op::Seek, Op::Tell})
            run.calls[static_cast<size_t>(op)] = file.count(hostOp(op));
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
        if (!c.saves || saved || out.recordEnds() < c.saveAfter) return;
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
    const std::vector<OutputEvent> firstPass = out.events;
    // Deliveries are compared only while the host has behaved (see Run).
    auto comparable = [&] { return !c.faulty() && !seekFailed() && !file.readBudgetSpent(); };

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
        if (r != VW_READ_RECORD_OK)
            run.problems.push_back("VwStreamReadRecord gave " + std::to_string(r));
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
        if (r != VW_READ_RECORD_OK)
            run.problems.push_back("VwStreamReadRecord gave " + std::to_string(r));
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
    return checkScenario(scenarioOf(c));
}

}  // namespace smdfuzz
