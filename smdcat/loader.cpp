/*
 * Opens a filter library and checks its routine table once, so that the typed calls in the header
 * can use the table without testing a slot each time. load() fills and checks the table; the
 * queries at the end go through getInfo, whose slot is among those checked. The library stays open
 * as long as the Filter lives.
 */
#include "smdcat/loader.h"

#include <dlfcn.h>

#include <cstring>

namespace smdcat {

namespace {

// The routines that smdcat calls, in its calling order.
constexpr int kNeededSlots[] = {
    RTN_ALLOC_PROC,  RTN_SET_USER,       RTN_LOCAL_UP,    RTN_SET_SO_RTN,
    RTN_STREAM_OPEN, RTN_STREAM_SECTION, RTN_STREAM_READ, RTN_STREAM_CLOSE,
    RTN_LOCAL_DOWN,  RTN_FREE_PROC,      RTN_GET_INFO,
};

}  // namespace

std::unique_ptr<Filter> Filter::load(const std::string& path, std::string* error) {
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here, with a reason to report, not at some later
    // call.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = dlerror();
        *error = "cannot load the filter: " + std::string(why != nullptr ? why : path.c_str());
        return nullptr;
    }
    // From here f owns the handle: each early return below destroys it, and the destructor closes
    // the library.
    std::unique_ptr<Filter> f(new Filter);
    f->library_ = lib;
    f->path_ = path;

    void* entry = dlsym(lib, "VwGetRtns");
    if (entry == nullptr) {
        *error = path + ": no entry point VwGetRtns (not a filter library)";
        return nullptr;
    }
    reinterpret_cast<decltype(&VwGetRtns)>(entry)(f->table_, kHostVersion);
    for (const int s : kNeededSlots) {
        if (f->table_[s] == nullptr) {
            *error =
                path + ": the filter's routine table leaves slot " + std::to_string(s) + " empty";
            return nullptr;
        }
    }
    return f;
}

Filter::~Filter() {
    if (library_ != nullptr) dlclose(library_);
}

std::string Filter::infoString(uint32_t query) const {
    char buf[256] = {};
    if (getInfo(buf, query) != 1) return {};
    // An answer that fills the buffer without a terminating zero is cut at 255 characters.
    return std::string(buf, strnlen(buf, sizeof buf - 1));
}

std::string Filter::buildDate() const { return infoString(VW_INFO_BUILD_DATE); }
std::string Filter::buildTime() const { return infoString(VW_INFO_BUILD_TIME); }

uint16_t Filter::fileId() const {
    uint16_t count = 0;
    if (getInfo(&count, VW_INFO_FILE_ID_COUNT) != 1 || count == 0) return 0;
    // Query 7 writes one 16-bit id per file id; count comes from the filter.
    auto ids = std::make_unique<uint16_t[]>(count);
    if (getInfo(ids.get(), VW_INFO_FILE_IDS) != 1) return 0;
    return ids[0];
}

}  // namespace smdcat
