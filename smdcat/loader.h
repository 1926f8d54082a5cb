// Loads a filter library as any viewer host does: dlopen, dlsym of
// VwGetRtns, and from then on only the routine table, with typed calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "smdfilter.h"

namespace smdcat {

inline constexpr uint32_t kHostVersion = 19;
// Found through smdcat's run path: the library built beside it.
inline constexpr const char* kDefaultFilter = "libsmdfilter.so";

class Filter {
  public:
    // Null, with a one-line reason in *error, when the library cannot be
    // loaded, lacks VwGetRtns, or leaves a routine that a host needs unset.
    static std::unique_ptr<Filter> load(const std::string& path, std::string* error);
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    int32_t streamOpen(CharStream* s, FileInfo* info, SmdProc* p) const {
        return slot<decltype(&VwStreamOpen)>(RTN_STREAM_OPEN)(s, 0, 0, info, p);
    }
    int32_t streamSection(CharStream* s, SmdProc* p) const {
        return slot<decltype(&VwStreamSection)>(RTN_STREAM_SECTION)(s, p);
    }
    int32_t streamRead(CharStream* s, SmdProc* p) const {
        return slot<decltype(&VwStreamRead)>(RTN_STREAM_READ)(s, p);
    }
    int32_t getInfo(void* dest, uint32_t query) const {
        return slot<decltype(&VwGetInfo)>(RTN_GET_INFO)(dest, query, nullptr);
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

    // The build stamp (VwGetInfo 8 and 9) and the first file id (7).
    std::string buildDate() const;
    std::string buildTime() const;
    uint16_t fileId() const;

    const std::string& path() const { return path_; }

  private:
    Filter() = default;
    template <typename Fn>
    Fn slot(int index) const {
        return reinterpret_cast<Fn>(table_[index]);
    }
    std::string infoString(uint32_t query) const;

    void* library_ = nullptr;
    VwRtn table_[RTN_TABLE_SIZE] = {};
    std::string path_;
};

}  // namespace smdcat
