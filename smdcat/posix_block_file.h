// A BlockFile over a real file, through POSIX calls. The BlockFile slots are
// the first member, so the handle that the filter is given is the address of
// the object. Reads use pread at a position of our own, so Tell costs no
// system call and the descriptor's offset is never shared state. A seek from
// the start takes its offset as an unsigned 32-bit position; seeks from the
// current position and from the end take it as a signed distance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "smdfilter.h"

namespace smdcat {

class PosixBlockFile {
  public:
    // Opens a regular file for reading: the path as given. Null, with a
    // message such as "No such file or directory" in *error, on failure.
    static PosixBlockFile* openPath(const char* path, std::string* error);
    // Opens name in the directory of parent's path. The name must be a plain
    // base name (see isPlainBaseName).
    static PosixBlockFile* openSibling(const PosixBlockFile& parent, const char* name,
                                       std::string* error);
    // Standard input as a file: used directly when it is a regular file,
    // otherwise copied to an unlinked temporary file, since reading seeks:
    // at most kMaxCopy bytes, all that positions reach, so that an endless
    // stream cannot fill the disk.
    static PosixBlockFile* openStandardInput(std::string* error);
    // The copy: what can be read from the descriptor, at most limit bytes,
    // into an unlinked temporary file. cutShort() tells whether there was more.
    static PosixBlockFile* copyToTemporary(int fd, uint64_t limit, std::string* error);

    // The object behind a handle that this class made.
    static PosixBlockFile* from(BlockFile* handle);
    // True for a name that names a file in a directory and nothing else: not
    // empty, not "." or "..", and no '/', '\\' or ':' in it.
    static bool isPlainBaseName(std::string_view name);

    BlockFile* handle() { return &ops_; }
    // Closes the descriptor and frees the object (the Close slot).
    void close() { ops_.close(&ops_); }

    // Positions are unsigned 32-bit: the byte at the last one cannot be
    // read, since the position after it does not exist.
    static constexpr uint32_t kMaxPosition = UINT32_MAX;
    static constexpr uint64_t kMaxCopy = kMaxPosition;

    // The file's size now, or -1.
    int64_t size() const;
    // The part of it that positions reach: size(), at most kMaxPosition.
    // The end that Seek from the end counts from.
    int64_t addressableSize() const;
    // Reads up to n bytes at offset without touching the position; the count
    // read (short at the end of the file), or -1.
    int64_t readAt(uint64_t offset, void* dest, size_t n) const;
    uint32_t position() const { return pos_; }
    // A copy that stopped at its limit while the input went on.
    bool cutShort() const { return cutShort_; }
    const char* directory() const { return directory_; }

  private:
    PosixBlockFile(int fd, std::string_view directory);
    ~PosixBlockFile();

    static int32_t closeOp(BlockFile* self);
    static int32_t readOp(BlockFile* self, void* dest, uint32_t wanted, uint32_t* got);
    static int32_t seekOp(BlockFile* self, uint32_t whence, int32_t offset);
    static int32_t tellOp(BlockFile* self, uint32_t* pos);
    static int32_t openOp(BlockFile** out, uint32_t kind, const void* request, uint32_t one);

    BlockFile ops_;  // must stay the first member
    int fd_;
    uint32_t pos_;
    char* directory_;  // owned; where sibling names are looked up
    bool cutShort_ = false;
};

struct BlockFileCloser {
    void operator()(PosixBlockFile* f) const {
        if (f != nullptr) f->close();
    }
};
using BlockFilePtr = std::unique_ptr<PosixBlockFile, BlockFileCloser>;

}  // namespace smdcat
