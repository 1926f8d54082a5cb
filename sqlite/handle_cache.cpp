// SPDX-License-Identifier: MIT
#include "handle_cache.h"

#include <sys/stat.h>

#include <new>
#include <vector>

namespace smdsqlite {

FileStamp stampOf(const std::string& path) {
    struct stat st {};
    // A name that cannot be read gives size -1. Two such stamps compare equal, so openReading also
    // asks for size >= 0 before it reuses a handle.
    if (stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_size,
            int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

HandleCache& HandleCache::shared() {
    static HandleCache cache;
    return cache;
}

// The entry leaves the list together with its handle, so two cursors on one table do not share a
// file position: the second finds none here and opens its own.
Reading HandleCache::take(const void* owner) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->first == owner) {
            Reading r = it->second;
            kept_.erase(it);
            return r;
        }
    }
    return {};
}

void HandleCache::keep(const void* owner, Reading reading) {
    // Handles to close gather here and are closed after the lock is released, so other threads do
    // not wait for it.
    std::vector<smdtable*> closing;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->first == owner) {
                closing.push_back(it->second.handle);
                kept_.erase(it);
                break;
            }
        }
        try {
            kept_.emplace_front(owner, reading);
        } catch (const std::bad_alloc&) {
            closing.push_back(reading.handle);  // not kept: opened again when needed
        }
        // A 17th entry closes the one at the back.
        while (kept_.size() > kCapacity) {
            closing.push_back(kept_.back().second.handle);
            kept_.pop_back();
        }
    }
    for (smdtable* t : closing) smdtable_close(t);
}

void HandleCache::forget(const void* owner) { smdtable_close(take(owner).handle); }

}  // namespace smdsqlite
