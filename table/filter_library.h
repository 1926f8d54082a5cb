// SPDX-License-Identifier: MIT
// Loads the filter library as any viewer host does: dlopen, dlsym of
// VwGetRtns with host version 19, and from then on only the routine table,
// with a typed call per routine. Built with SMDTABLE_STATIC_FILTER (the
// WebAssembly build), the filter is linked in and VwGetRtns called directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "smdfilter.h"

namespace smdt {

inline constexpr uint32_t kHostVersion = 19;

class FilterLibrary {
  public:
    // Null, with one sentence in *error, when the library cannot be loaded,
    // lacks VwGetRtns, or leaves a routine that the table reader calls unset.
    static std::unique_ptr<FilterLibrary> load(const std::string& path, std::string* error);
    // The filter beside the library that holds this code (its dladdr
    // directory), or the bare name when that directory is unknown.
    static std::string defaultPath();

    ~FilterLibrary();
    FilterLibrary(const FilterLibrary&) = delete;
    FilterLibrary& operator=(const FilterLibrary&) = delete;

    int32_t streamOpen(CharStream* s, FileInfo* info, SmdProc* p) const {
        return slot<decltype(&VwStreamOpen)>(RTN_STREAM_OPEN)(s, 0, 0, info, p);
    }
    int32_t streamSection(CharStream* s, SmdProc* p) const {
        return slot<decltype(&VwStreamSection)>(RTN_STREAM_SECTION)(s, p);
    }
    int32_t streamRead(CharStream* s, SmdProc* p) const {
        return slot<decltype(&VwStreamRead)>(RTN_STREAM_READ)(s, p);
    }
    int32_t streamTell(CharStream* s, SmdProc* p) const {
        return slot<decltype(&VwStreamTell)>(RTN_STREAM_TELL)(s, p);
    }
    int32_t streamSeek(CharStream* s, SmdProc* p) const {
        return slot<decltype(&VwStreamSeek)>(RTN_STREAM_SEEK)(s, p);
    }
    int32_t getInfo(void* dest, uint32_t query) const {
        return slot<decltype(&VwGetInfo)>(RTN_GET_INFO)(dest, query, nullptr);
    }
    void getData(void* dest, SmdProc* p) const {
        slot<decltype(&VwGetData)>(RTN_GET_DATA)(dest, p);
    }
    void setData(const void* src, SmdProc* p) const {
        slot<decltype(&VwSetData)>(RTN_SET_DATA)(src, p);
    }
    void localUp(BlockFile* f, CharStream** s, SmdProc* p) const {
        slot<decltype(&VwLocalUp)>(RTN_LOCAL_UP)(f, s, p);
    }
    void localDown(CharStream* s, BlockFile** f, SmdProc* p) const {
        slot<decltype(&VwLocalDown)>(RTN_LOCAL_DOWN)(s, f, p);
    }
    SmdProc* allocProc() const { return slot<decltype(&VwAllocProc)>(RTN_ALLOC_PROC)(); }
    void freeProc(SmdProc* p) const { slot<decltype(&VwFreeProc)>(RTN_FREE_PROC)(p); }
    void setUser(uint32_t user1, uint32_t user2, SmdProc* p) const {
        slot<decltype(&VwSetUser)>(RTN_SET_USER)(user1, user2, p);
    }
    void setSoRtn(int32_t id, SoRtn rtn, SmdProc* p) const {
        slot<decltype(&VwSetSoRtn)>(RTN_SET_SO_RTN)(id, rtn, p);
    }
    void streamClose(CharStream* s, SmdProc* p) const {
        slot<decltype(&VwStreamClose)>(RTN_STREAM_CLOSE)(s, p);
    }

    // "Oct 12 1995 17:03:19" from VwGetInfo 8 and 9; "" when not answered.
    std::string buildStamp() const;
    // The first file id (VwGetInfo 6 and 7), or 0.
    uint16_t fileId() const;
    const std::string& path() const { return path_; }

  private:
    FilterLibrary() = default;
    template <typename Fn>
    Fn slot(int index) const {
        return reinterpret_cast<Fn>(table_[index]);
    }
    std::string infoString(uint32_t query) const;
    // False, with one sentence in *error, when a routine that the table
    // reader calls is missing from the table.
    bool checkSlots(std::string* error) const;

#ifndef SMDTABLE_STATIC_FILTER
    void* library_ = nullptr;
#endif
    VwRtn table_[RTN_TABLE_SIZE] = {};
    std::string path_;
};

}  // namespace smdt
