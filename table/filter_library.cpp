// SPDX-License-Identifier: MIT
#include "filter_library.h"

#ifndef SMDTABLE_STATIC_FILTER
#include <dlfcn.h>
#endif

#include <cstring>

namespace smdt {

namespace {

// The routines that the table reader calls.
constexpr int kNeededSlots[] = {
    RTN_STREAM_OPEN, RTN_STREAM_SECTION, RTN_STREAM_READ, RTN_STREAM_TELL, RTN_STREAM_SEEK,
    RTN_GET_INFO,    RTN_GET_DATA,       RTN_SET_DATA,    RTN_LOCAL_UP,    RTN_LOCAL_DOWN,
    RTN_ALLOC_PROC,  RTN_FREE_PROC,      RTN_SET_USER,    RTN_SET_SO_RTN,  RTN_STREAM_CLOSE,
};

#ifdef SMDTABLE_STATIC_FILTER

// The filter is linked in (a WebAssembly module has no dynamic loader): its
// routine table comes from its own VwGetRtns, and no path is looked at.
constexpr char kBuiltInFilter[] = "(built in)";

}  // namespace

std::string FilterLibrary::defaultPath() { return kBuiltInFilter; }

std::unique_ptr<FilterLibrary> FilterLibrary::load(const std::string&, std::string* error) {
    std::unique_ptr<FilterLibrary> f(new FilterLibrary);
    f->path_ = kBuiltInFilter;
    VwGetRtns(f->table_, kHostVersion);
    if (!f->checkSlots(error)) return nullptr;
    return f;
}

FilterLibrary::~FilterLibrary() = default;

#else

constexpr char kFilterFileName[] = "libsmdfilter.so";

// An object of this library, whose address dladdr looks up.
const char kAnchor = 0;

}  // namespace

std::string FilterLibrary::defaultPath() {
    Dl_info info;
    if (dladdr(&kAnchor, &info) != 0 && info.dli_fname != nullptr) {
        const char* slash = std::strrchr(info.dli_fname, '/');
        if (slash != nullptr) {
            return std::string(info.dli_fname, static_cast<size_t>(slash - info.dli_fname) + 1) +
                   kFilterFileName;
        }
    }
    return kFilterFileName;
}

std::unique_ptr<FilterLibrary> FilterLibrary::load(const std::string& path, std::string* error) {
    dlerror();
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = dlerror();
        *error = "cannot load the filter: " + std::string(why != nullptr ? why : path.c_str());
        return nullptr;
    }
    std::unique_ptr<FilterLibrary> f(new FilterLibrary);
    f->library_ = lib;
    f->path_ = path;

    void* entry = dlsym(lib, "VwGetRtns");
    if (entry == nullptr) {
        *error = path + ": no entry point VwGetRtns (not a filter library)";
        return nullptr;
    }
    reinterpret_cast<decltype(&VwGetRtns)>(entry)(f->table_, kHostVersion);
    if (!f->checkSlots(error)) return nullptr;
    return f;
}

FilterLibrary::~FilterLibrary() {
    if (library_ != nullptr) dlclose(library_);
}

#endif

bool FilterLibrary::checkSlots(std::string* error) const {
    for (const int s : kNeededSlots) {
        if (table_[s] == nullptr) {
            *error =
                path_ + ": the filter's routine table leaves slot " + std::to_string(s) + " empty";
            return false;
        }
    }
    return true;
}

std::string FilterLibrary::infoString(uint32_t query) const {
    char buf[256] = {};
    if (getInfo(buf, query) != VW_INFO_ANSWERED) return {};
    return std::string(buf, strnlen(buf, sizeof buf - 1));
}

std::string FilterLibrary::buildStamp() const {
    const std::string date = infoString(VW_INFO_BUILD_DATE);
    const std::string time = infoString(VW_INFO_BUILD_TIME);
    if (date.empty() || time.empty()) return date + time;
    return date + " " + time;
}

uint16_t FilterLibrary::fileId() const {
    uint16_t count = 0;
    if (getInfo(&count, VW_INFO_FILE_ID_COUNT) != VW_INFO_ANSWERED || count == 0) return 0;
    // Query 7 writes one 16-bit id per file id; count comes from the filter.
    auto ids = std::make_unique<uint16_t[]>(count);
    if (getInfo(ids.get(), VW_INFO_FILE_IDS) != VW_INFO_ANSWERED) return 0;
    return ids[0];
}

}  // namespace smdt
