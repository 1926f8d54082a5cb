// SPDX-License-Identifier: MIT
// The library's own file host: a BlockFile over a regular file through POSIX
// calls, and standard input made into one. The BlockFile slots are the first
// member, so the handle that the filter is given is the address of the
// object. Reads use pread at a position of our own, so Tell costs no system
// call and the descriptor's offset is never shared state.
//
// Positions are 32 bits, as the BlockFile contract has them: Seek from the
// start takes its int32_t offset as the unsigned position it was converted
// from (so 2^31 and beyond work), and nothing past position 2^32 - 1 is ever
// delivered. File offsets are 64 bits wide, so a larger file opens and its
// first 4 GiB read.
#pragma once

#include <cstdint>
#include <string>

#include "smdfilter.h"

namespace smdt {

// The most bytes that 32-bit positions address.
inline constexpr uint64_t kAddressableBytes = UINT32_MAX;

class PosixFile {
  public:
    // Opens a regular file for reading. Null, with the system's message
    // ("No such file or directory", "Is a directory", "not a regular file")
    // in *error, on failure.
    static PosixFile* openPath(const char* path, std::string* error);
    // Standard input: used directly when it is a regular file, otherwise
    // copied, at most cap bytes of it, to an unlinked temporary file, since
    // reading seeks. *capped tells whether more input followed the cap.
    static PosixFile* openStandardInput(uint64_t cap, bool* capped, std::string* error);
    // Copies what fd delivers until its end, at most cap bytes, into a new
    // unlinked temporary file (the part of openStandardInput that copies).
    static PosixFile* copyToTemporary(int fd, uint64_t cap, bool* capped, std::string* error);

    static PosixFile* from(BlockFile* handle);
    BlockFile* handle() { return &ops_; }
    // Closes the descriptor and frees the object (the Close slot).
    void close() { ops_.close(&ops_); }

    // The file's size in bytes now, or -1.
    int64_t size() const;
    // errno of the last Read that failed, or 0.
    int readErrno() const { return readErrno_; }

  private:
    explicit PosixFile(int fd);
    ~PosixFile();

    static int32_t closeOp(BlockFile* self);
    static int32_t readOp(BlockFile* self, void* dest, uint32_t wanted, uint32_t* got);
    static int32_t seekOp(BlockFile* self, uint32_t whence, int32_t offset);
    static int32_t tellOp(BlockFile* self, uint32_t* pos);
    static int32_t openOp(BlockFile** out, uint32_t kind, const void* request, uint32_t one);

    BlockFile ops_;  // must stay the first member
    int fd_;
    uint32_t pos_ = 0;
    int readErrno_ = 0;
};

// strerror, safe in threads.
std::string systemMessage(int error);

}  // namespace smdt
