// SPDX-License-Identifier: MIT
// The output of one file of a parallel run, kept until it may go out. The
// file's work writes to file(); what it writes is held in memory up to a
// bound and beyond that in an unlinked temporary file, so that a run over
// many files takes constant memory: each spool holds at most memoryLimit
// bytes in memory, and all spools together at most kTotalMemoryLimit. release() sends what is held
// to the final stream and lets every later write go straight through, so that the file whose turn
// it is streams out; drain() hands the held bytes to a reader instead.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace smdcat {

class Spool {
  public:
    static constexpr size_t kMemoryLimit = 1 << 20;
    static constexpr size_t kTotalMemoryLimit = 64 << 20;

    explicit Spool(std::FILE* out = nullptr, size_t memoryLimit = kMemoryLimit)
        : out_(out), memoryLimit_(memoryLimit) {}
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // The stream to write to (unbuffered: put a buffer in front); null, with
    // errno, when it cannot be made.
    std::FILE* file();
    // Writes what is held to the final stream and every later write through
    // to it. False once a write has failed.
    bool release();
    // Hands what is held to take, in pieces, and forgets it; false when the
    // temporary file cannot be read back or take returns false.
    bool drain(const std::function<bool(std::string_view)>& take);
    // A write has failed (to the temporary file or to the final stream).
    bool failed() const;
    int error() const;  // the errno of that failure

  private:
    static ssize_t write(void* cookie, const char* data, size_t size);
    bool put(std::string_view bytes);
    bool drainLocked(const std::function<bool(std::string_view)>& take);
    void forgetMemory();

    mutable std::mutex mutex_;
    std::FILE* out_;
    const size_t memoryLimit_;
    std::FILE* file_ = nullptr;  // what the work writes to
    std::string memory_;
    std::FILE* spill_ = nullptr;  // the temporary file past the memory bound
    bool through_ = false;
    int error_ = 0;
};

}  // namespace smdcat
