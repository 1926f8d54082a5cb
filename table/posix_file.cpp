// SPDX-License-Identifier: MIT
#include "posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace smdt {

// PosixFile::from casts a BlockFile pointer back to the object. That holds only while the type is
// standard layout with ops_ first, so a virtual function, for instance, would break it.
static_assert(std::is_standard_layout_v<PosixFile>,
              "the BlockFile slots must sit at the object's address");
// readOp passes positions up to 2^32 - 1 to pread, which a 32-bit signed off_t could not hold.
static_assert(sizeof(off_t) == 8, "file offsets must be 64 bits (_FILE_OFFSET_BITS=64)");

namespace {

// The GNU strerror_r returns its message; the POSIX one fills the buffer.
[[maybe_unused]] const char* messageOf(int result, const char* buffer) {
    return result == 0 ? buffer : "unknown error";
}
// The return type of strerror_r selects one of these two overloads. The other then goes uncalled,
// hence the maybe_unused marks.
[[maybe_unused]] const char* messageOf(const char* result, const char*) { return result; }

int openRegular(const char* path, std::string* error) {
    // O_NONBLOCK so that a FIFO cannot hang the open; it is refused below.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = systemMessage(errno);
        return -1;
    }
    // The type is asked of the open descriptor and not of the path, so what is checked is the very
    // file that will be read, even if the path is replaced meanwhile.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = systemMessage(errno);
    } else if (S_ISDIR(st.st_mode)) {
        *error = systemMessage(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        *error = "not a regular file";
    } else {
        // The one way out that keeps the descriptor open; the branches that set an error fall
        // through to the close.
        return fd;
    }
    ::close(fd);
    return -1;
}

// A write may take fewer bytes than offered, so the rest is offered again. On false, errno still
// holds the reason for the caller's message.
bool writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Retries after a signal, but returns after one successful read, so a short count does not mean
// the end; 0 does.
ssize_t readSome(int fd, char* dest, size_t n) {
    for (;;) {
        const ssize_t r = ::read(fd, dest, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

std::string systemMessage(int error) {
    char buffer[256] = {};
    return messageOf(strerror_r(error, buffer, sizeof buffer), buffer);
}

// The initialiser is positional and must follow the order of the slots in BlockFile.
PosixFile::PosixFile(int fd)
    : ops_{&closeOp, &readOp, nullptr, &seekOp, &tellOp, nullptr, &openOp}, fd_(fd) {}

// closeOp sets fd_ to -1 before it deletes the object, so the descriptor is not closed a second
// time here.
PosixFile::~PosixFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The caller owns the result and releases it with close(), since the destructor is private.
PosixFile* PosixFile::openPath(const char* path, std::string* error) {
    const int fd = openRegular(path, error);
    if (fd < 0) return nullptr;
    return new PosixFile(fd);
}

PosixFile* PosixFile::openStandardInput(uint64_t cap, bool* capped, std::string* error) {
    *capped = false;
    struct stat st;
    // The cap is not applied on this path. Reading begins at position 0 whatever the offset of
    // standard input is, because the object reads at its own position.
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        // A duplicate, so that closing the PosixFile leaves the process's standard input open.
        const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            *error = systemMessage(errno);
            return nullptr;
        }
        return new PosixFile(fd);
    }
    return copyToTemporary(STDIN_FILENO, cap, capped, error);
}

// The input descriptor stays open and remains the caller's. The result owns the temporary file,
// whose space is given back when the object is closed.
PosixFile* PosixFile::copyToTemporary(int in, uint64_t cap, bool* capped, std::string* error) {
    *capped = false;
    const char* dir = std::getenv("TMPDIR");
    std::string name =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/smdtable-XXXXXX";
    // mkostemp writes the chosen name over the X's in place, and the unlink needs that final name.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot make a temporary file: " + systemMessage(errno);
        return nullptr;
    }
    ::unlink(name.c_str());
    PosixFile* file = new PosixFile(fd);
    static constexpr size_t kChunk = 1 << 16;
    auto buffer = std::make_unique<char[]>(kChunk);
    uint64_t copied = 0;
    for (;;) {
        // Cannot wrap, as a turn copies at most room bytes. With a cap of 100000 the loop asks for
        // up to 65536 bytes, then 34464, then the one probing byte.
        const uint64_t room = cap - copied;
        const size_t want = room < kChunk ? static_cast<size_t>(room) : kChunk;
        // At the cap one more byte is asked for, only to learn whether more follows.
        const ssize_t n = readSome(in, buffer.get(), want > 0 ? want : 1);
        if (n == 0) break;
        if (n < 0) {
            *error = systemMessage(errno);
            file->close();
            return nullptr;
        }
        // The probing byte has been read but is not written, so the copy holds exactly cap bytes.
        if (want == 0) {
            *capped = true;
            break;
        }
        if (!writeAll(fd, buffer.get(), static_cast<size_t>(n))) {
            *error = "cannot copy standard input: " + systemMessage(errno);
            file->close();
            return nullptr;
        }
        copied += static_cast<uint64_t>(n);
    }
    return file;
}

PosixFile* PosixFile::from(BlockFile* handle) { return reinterpret_cast<PosixFile*>(handle); }

int64_t PosixFile::size() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// Frees the object, so the handle is dead afterwards whatever the result says.
int32_t PosixFile::closeOp(BlockFile* self) {
    PosixFile* f = from(self);
    const int fd = f->fd_;
    f->fd_ = -1;
    const int rc = fd >= 0 ? ::close(fd) : 0;
    delete f;
    return rc == 0 ? 0 : -1;
}

// Loops until the request is met, the file ends or an error comes, so a short count means the end
// of the file or of the positions.
int32_t PosixFile::readOp(BlockFile* self, void* dest, uint32_t wanted, uint32_t* got) {
    PosixFile* f = from(self);
    *got = 0;
    // Nothing is delivered past the last position.
    const uint32_t room = UINT32_MAX - f->pos_;
    // At position 4294967290 there is room for 5 more bytes, whatever was asked.
    const size_t n = wanted < room ? wanted : room;
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(f->fd_, static_cast<char*>(dest) + done, n - done,
                                  static_cast<off_t>(f->pos_) + static_cast<off_t>(done));
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            // The position is not moved and *got stays 0, even when earlier turns of the loop had
            // delivered bytes.
            f->readErrno_ = errno;
            return -1;
        }
        done += static_cast<size_t>(r);
    }
    *got = static_cast<uint32_t>(done);
    f->pos_ += static_cast<uint32_t>(done);
    return 0;
}

// The target is worked out in 64 bits and stored only when it fits, so a failed seek leaves the
// position unchanged.
int32_t PosixFile::seekOp(BlockFile* self, uint32_t whence, int32_t offset) {
    PosixFile* f = from(self);
    int64_t target;
    switch (whence) {
        case SEEK_SET:
            // A position, unsigned: the filter passes 2^31 and up as negative offsets.
            target = static_cast<uint32_t>(offset);
            break;
        case SEEK_CUR:
            // Here and from the end the offset is truly signed, unlike the case above.
            target = int64_t{f->pos_} + offset;
            break;
        case SEEK_END: {
            const int64_t size = f->size();
            if (size < 0) return -1;
            target = size + offset;
            break;
        }
        default:
            return -1;
    }
    // A position past the end of the file is accepted, and a read there delivers nothing. The end
    // of a file larger than 4294967295 bytes cannot be reached, so seeking there fails.
    if (target < 0 || target > int64_t{UINT32_MAX}) return -1;
    f->pos_ = static_cast<uint32_t>(target);
    return 0;
}

int32_t PosixFile::tellOp(BlockFile* self, uint32_t* pos) {
    *pos = from(self)->pos_;
    return 0;
}

// The library reads one file per table: no other file is opened for the filter.
int32_t PosixFile::openOp(BlockFile**, uint32_t, const void*, uint32_t) { return -1; }

}  // namespace smdt
