// SPDX-License-Identifier: MIT
// A large write buffer in front of a FILE: formats append bytes to it and it
// goes out in big fwrite calls. A failed write is remembered, not thrown, so
// that the reader can stop at the next record.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace smdcat {

class OutputBuffer {
  public:
    static constexpr size_t kCapacity = 1 << 16;

    explicit OutputBuffer(std::FILE* file) : file_(file), buf_(new char[kCapacity]) {}
    ~OutputBuffer() { flush(); }
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    void write(std::string_view s) {
        if (s.size() > kCapacity - used_) {
            writeSlow(s);
            return;
        }
        std::memcpy(buf_.get() + used_, s.data(), s.size());
        used_ += s.size();
    }
    void put(char c) {
        if (used_ == kCapacity) flush();
        buf_[used_++] = c;
    }
    // Room for n bytes (n at most kCapacity); commit() what was written there.
    char* reserve(size_t n) {
        if (n > kCapacity - used_) flush();
        return buf_.get() + used_;
    }
    void commit(size_t n) { used_ += n; }

    // Sends what is buffered; false once any write has failed.
    bool flush() {
        if (used_ > 0 && !failed_) {
            if (std::fwrite(buf_.get(), 1, used_, file_) != used_) fail();
        }
        used_ = 0;
        if (!failed_ && std::fflush(file_) != 0) fail();
        return !failed_;
    }
    bool failed() const { return failed_; }
    int error() const { return error_; }  // errno of the failed write
    std::FILE* file() const { return file_; }

  private:
    void fail() {
        failed_ = true;
        error_ = errno != 0 ? errno : EIO;
    }
    void writeSlow(std::string_view s) {
        while (!s.empty()) {
            if (used_ == kCapacity) flush();
            const size_t n = std::min(s.size(), kCapacity - used_);
            std::memcpy(buf_.get() + used_, s.data(), n);
            used_ += n;
            s.remove_prefix(n);
        }
    }

    std::FILE* file_;
    std::unique_ptr<char[]> buf_;
    size_t used_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

}  // namespace smdcat
