// SPDX-License-Identifier: MIT
#include "support/document.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "support/smd_writer.h"

namespace smdtest {

namespace {

using StreamOpenFn = int32_t (*)(CharStream*, uint32_t, uint32_t, FileInfo*, SmdProc*);
using StreamFn = int32_t (*)(CharStream*, SmdProc*);
using ReadRecordFn = int32_t (*)(CharStream*, uint32_t, SmdProc*);
using GetInfoFn = int32_t (*)(void*, uint32_t, SmdProc*);
using GetDataFn = void (*)(void*, SmdProc*);
using SetDataFn = void (*)(const void*, SmdProc*);
using LocalUpFn = void (*)(BlockFile*, CharStream**, SmdProc*);
using LocalDownFn = void (*)(CharStream*, BlockFile**, SmdProc*);
using AllocProcFn = SmdProc* (*)();
using FreeProcFn = void (*)(SmdProc*);

// The host version that makes the table complete, VwDoSpecial included.
constexpr uint32_t kHostVersion = 19;

}  // namespace

Document::Document(std::vector<uint8_t> bytes, bool installOutput) : file_(std::move(bytes)) {
    start(installOutput);
}

Document::Document(SparseBytes sparse) : file_(std::move(sparse)) { start(true); }

Document::Document(MemoryFile::Borrowed bytes) : file_(bytes) { start(true); }

void Document::start(bool installOutput) {
    // Sentinel bytes, so that tests can see which bytes the open wrote.
    std::memset(&info_, 0xAB, sizeof info_);
    VwGetRtns(table_, kHostVersion);
    // The proc comes first because every later routine takes it, LOCAL_UP included.
    proc_ = slot<AllocProcFn>(RTN_ALLOC_PROC)();
    if (proc_ == nullptr) throw std::bad_alloc();
    const auto setUser = slot<SetUserFn>(RTN_SET_USER);
    setUser(out_.user1(), out_.user2(), proc_);
    slot<LocalUpFn>(RTN_LOCAL_UP)(file_.handle(), &stream_, proc_);
    if (stream_ == nullptr) {
        // The destructor does not run for a constructor that throws.
        slot<FreeProcFn>(RTN_FREE_PROC)(proc_);
        throw std::bad_alloc();
    }
    // Without this step the user values are still set, but no output callbacks are installed
    // through out_.
    if (installOutput) out_.install(proc_, slot<SetSoRtnFn>(RTN_SET_SO_RTN), setUser);
}

Document::~Document() {
    // The stream goes down before the proc is freed, since LOCAL_DOWN still needs the proc. file_
    // is a member, so it outlives both calls.
    if (stream_ != nullptr) {
        BlockFile* back = nullptr;
        slot<LocalDownFn>(RTN_LOCAL_DOWN)(stream_, &back, proc_);
    }
    slot<FreeProcFn>(RTN_FREE_PROC)(proc_);
}

int32_t Document::open() {
    return slot<StreamOpenFn>(RTN_STREAM_OPEN)(stream_, 0, 0, &info_, proc_);
}

int32_t Document::section() { return slot<StreamFn>(RTN_STREAM_SECTION)(stream_, proc_); }

int32_t Document::read() { return slot<StreamFn>(RTN_STREAM_READ)(stream_, proc_); }

// The result that ends the loop is kept as the last entry: reads giving 0, 0 and then a nonzero
// code return three entries. maxCalls bounds a filter that keeps returning 0, in which case every
// entry is 0.
std::vector<int32_t> Document::readUntilDone(size_t maxCalls) {
    std::vector<int32_t> results;
    while (results.size() < maxCalls) {
        results.push_back(read());
        if (results.back() != 0) break;
    }
    return results;
}

// An empty list means that the open failed, and then neither section nor read is called. The
// section's own result is dropped.
std::vector<int32_t> Document::run() {
    if (open() != 0) return {};
    section();
    return readUntilDone();
}

int32_t Document::readRecord(uint32_t recPos) {
    return slot<ReadRecordFn>(RTN_STREAM_READ_RECORD)(stream_, recPos, proc_);
}

int32_t Document::tell() { return slot<StreamFn>(RTN_STREAM_TELL)(stream_, proc_); }

int32_t Document::seek() { return slot<StreamFn>(RTN_STREAM_SEEK)(stream_, proc_); }

SmdSave Document::getData() {
    SmdSave save;
    // Cleared so that a field the routine leaves unwritten reads as zero, not as leftover stack
    // content.
    std::memset(&save, 0, sizeof save);
    slot<GetDataFn>(RTN_GET_DATA)(&save, proc_);
    return save;
}

void Document::setData(const SmdSave& save) { slot<SetDataFn>(RTN_SET_DATA)(&save, proc_); }

int32_t Document::getInfo(void* dest, uint32_t query) {
    return slot<GetInfoFn>(RTN_GET_INFO)(dest, query, proc_);
}

// Keeps cells and marks in the order they came and drops the section, column and date origin
// events, so readings can be compared by their data alone.
std::vector<std::string> Document::reading() const {
    std::vector<OutputEvent> picked;
    for (const OutputEvent& e : out_.events) {
        if (e.id == SO_CELL_VALUE || e.id == SO_END_MARK) picked.push_back(e);
    }
    return describe(picked);
}

std::vector<uint8_t> saveBytes(const SmdSave& save) {
    std::vector<uint8_t> out(sizeof save);
    std::memcpy(out.data(), &save, sizeof save);
    return out;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        // High half first, so the byte 0x0A becomes "0a".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// describe() builds its strings with these same helpers, so expected values written with them
// match its output exactly.
std::string text(const std::string& s) { return "text:" + s; }
std::string raw(const std::vector<uint8_t>& bytes) { return "raw:" + hex(bytes); }
std::string raw(double v) {
    const auto b = doubleBytes(v);
    return raw(std::vector<uint8_t>(b.begin(), b.end()));
}
std::string endAt(uint32_t recordPos) { return "end:" + std::to_string(recordPos); }

std::vector<std::string> describe(const std::vector<OutputEvent>& events) {
    std::vector<std::string> out;
    for (const OutputEvent& e : events) {
        switch (e.id) {
            case SO_CELL_VALUE:
                // Null wins over any content. A cell with no raw bytes counts as text, so an empty
                // text cell gives "text:" and stays distinct from null.
                out.push_back(e.isNull ? kNull : !e.raw.empty() ? raw(e.raw) : text(e.text));
                break;
            case SO_END_MARK:
                if (e.a == EM_RECORD_END) {
                    out.push_back(endAt(e.b));
                } else if (e.a == EM_DATA_END && e.b == 0) {
                    out.push_back(kDataEnd);
                } else {
                    out.push_back("mark:" + std::to_string(e.a) + ":" + std::to_string(e.b));
                }
                break;
            case SO_SECTION_KIND:
                out.push_back("section:" + std::to_string(e.a));
                break;
            case SO_COLUMNS_BEGIN:
                out.push_back("columns-begin");
                break;
            case SO_COLUMN_DESC:
                // The length is bounded by the array, so a name that fills it without a terminator
                // is not read past its end.
                out.push_back("desc:" +
                              std::string(e.desc.name, strnlen(e.desc.name, sizeof e.desc.name)));
                break;
            case SO_COLUMNS_END:
                out.push_back("columns-end");
                break;
            case SO_DATE_ORIGIN:
                out.push_back("origin:" + std::to_string(e.a) + ":" + std::to_string(e.b));
                break;
            default:
                out.push_back("id:" + std::to_string(e.id));
                break;
        }
    }
    return out;
}

}  // namespace smdtest
