// SPDX-License-Identifier: MIT
// The files that the process's virtual tables keep open between statements.
//
// Opening a file costs far more than a lookup, so the file of a statement
// that ended is kept for the table's next one. Kept for every table without
// a bound, a database of a thousand tables would hold a descriptor for each
// and starve the process (SQLite's own files among them): the process keeps
// at most kCapacity such files, one per table, and closes the least recently
// used beyond that. A table whose file was closed opens it again when needed.
#pragma once

#include <smdtable.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <utility>

namespace smdsqlite {

// What a file's name names, to tell whether a handle kept open still reads
// it: device, inode, size and modification time.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    int64_t modified = 0;  // nanoseconds
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path);

// An open file and where it stands.
struct Reading {
    smdtable* handle = nullptr;
    smdtable_pos start{};  // before the first row
    int64_t nextRow = 0;   // the row that smdtable_next reads next (0-based)
    FileStamp stamp;
};

class HandleCache {
  public:
    static constexpr size_t kCapacity = 16;

    // The one of the process.
    static HandleCache& shared();

    // The reading kept for owner, taken out of the cache (no handle: none).
    Reading take(const void* owner);
    // Keeps owner's reading, replacing one kept before; closes what falls out.
    void keep(const void* owner, Reading reading);
    // Closes what is kept for owner (a table that goes away).
    void forget(const void* owner);

  private:
    std::mutex mutex_;
    std::list<std::pair<const void*, Reading>> kept_;  // the most recently kept first
};

}  // namespace smdsqlite
