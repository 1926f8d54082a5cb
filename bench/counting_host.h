// SPDX-License-Identifier: MIT
// A minimal viewer host for the benchmarks: the tests' BlockFile over bytes in
// memory (support/recording_host.h, not recording) and output routines that
// only count cells and add up text lengths, so that what is measured is the
// filter and not the host (the tests' recording output routines would
// measure the copies they keep).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "smdfilter.h"
#include "support/recording_host.h"

namespace smdbench {

// The tests' in-memory file over the table's bytes, counting its calls
// without keeping them: the host file of every benchmark of the filter.
struct TableFile {
    smdtest::MemoryFile file;

    explicit TableFile(const std::vector<uint8_t>& bytes)
        : file(smdtest::MemoryFile::Borrowed{&bytes}) {
        file.setRecording(false);
    }
    BlockFile* handle() { return file.handle(); }
};

// What a whole-document read delivered, in a few numbers.
struct Tally {
    uint64_t cells = 0;
    uint64_t nulls = 0;
    uint64_t textBytes = 0;
    uint64_t records = 0;
    uint64_t dataEnds = 0;
    uint16_t kinds[SO_SLOT_COUNT] = {};
    int columns = 0;
    int column = 0;

    static Tally& of(uint32_t user1, uint32_t user2) {
        uint64_t bits = (static_cast<uint64_t>(user2) << 32) | user1;
        return *reinterpret_cast<Tally*>(static_cast<uintptr_t>(bits));
    }
    static int32_t endMark(uint32_t kind, uint32_t, uint32_t u1, uint32_t u2) {
        Tally& t = of(u1, u2);
        if (kind == EM_RECORD_END)
            ++t.records;
        else
            ++t.dataEnds;
        t.column = 0;
        return 0;
    }
    static int32_t cellValue(const void* value, uint32_t u1, uint32_t u2) {
        Tally& t = of(u1, u2);
        ++t.cells;
        int column = t.column++;
        if (value == nullptr)
            ++t.nulls;
        else if (column < t.columns && t.kinds[column] == COLUMN_KIND_TEXT)
            t.textBytes += std::strlen(static_cast<const char*>(value));
        return 0;
    }
    static int32_t columnDesc(const ColumnDesc* desc, uint32_t u1, uint32_t u2) {
        Tally& t = of(u1, u2);
        if (t.columns < SO_SLOT_COUNT) t.kinds[t.columns++] = desc->cellKind;
        return 0;
    }
};

// The routine table of the library, with the types the host calls them by.
struct Routines {
    VwRtn table[RTN_TABLE_SIZE] = {};
    Routines() { VwGetRtns(table, 19); }

    template <typename Fn>
    Fn at(int slot) const {
        return reinterpret_cast<Fn>(table[slot]);
    }
};

// Reads a whole document through the routine table, in the calling order.
// Returns false when the open fails.
inline bool readDocument(const Routines& r, BlockFile* file, Tally& tally) {
    using AllocFn = SmdProc* (*)();
    using FreeFn = void (*)(SmdProc*);
    using SetUserFn = void (*)(uint32_t, uint32_t, SmdProc*);
    using LocalUpFn = void (*)(BlockFile*, CharStream**, SmdProc*);
    using LocalDownFn = void (*)(CharStream*, BlockFile**, SmdProc*);
    using SetSoRtnFn = void (*)(int32_t, SoRtn, SmdProc*);
    using OpenFn = int32_t (*)(CharStream*, uint32_t, uint32_t, FileInfo*, SmdProc*);
    using StreamFn = int32_t (*)(CharStream*, SmdProc*);

    SmdProc* proc = r.at<AllocFn>(RTN_ALLOC_PROC)();
    if (proc == nullptr) return false;
    auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&tally));
    r.at<SetUserFn>(RTN_SET_USER)(static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32),
                                  proc);
    CharStream* stream = nullptr;
    r.at<LocalUpFn>(RTN_LOCAL_UP)(file, &stream, proc);
    bool ok = stream != nullptr;
    if (ok) {
        auto setSo = r.at<SetSoRtnFn>(RTN_SET_SO_RTN);
        setSo(SO_END_MARK, reinterpret_cast<SoRtn>(&Tally::endMark), proc);
        setSo(SO_CELL_VALUE, reinterpret_cast<SoRtn>(&Tally::cellValue), proc);
        setSo(SO_COLUMN_DESC, reinterpret_cast<SoRtn>(&Tally::columnDesc), proc);
        FileInfo info;
        ok = r.at<OpenFn>(RTN_STREAM_OPEN)(stream, 0, 0, &info, proc) == 0;
        if (ok) {
            r.at<StreamFn>(RTN_STREAM_SECTION)(stream, proc);
            auto read = r.at<StreamFn>(RTN_STREAM_READ);
            while (read(stream, proc) == 0) {
            }
        }
        BlockFile* back = nullptr;
        r.at<LocalDownFn>(RTN_LOCAL_DOWN)(stream, &back, proc);
    }
    r.at<FreeFn>(RTN_FREE_PROC)(proc);
    return ok;
}

}  // namespace smdbench
