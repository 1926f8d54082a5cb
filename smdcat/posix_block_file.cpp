/*
 * Serves a regular file, or a copied stream, through a table of C-style function slots. The
 * factories open and check a descriptor and hand it to a new object, which owns it until the Close
 * slot deletes that object. Each slot function gets the table's address back and casts it to the
 * object. Reads and seeks work on a 32-bit position held in the object, and failures in the slots
 * come back as -1 with no message.
 */
#include "smdcat/posix_block_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace smdcat {

static_assert(std::is_standard_layout_v<PosixBlockFile>,
              "the BlockFile slots must sit at the object's address");
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64: files reach 4 GiB");

namespace {

// The part before the last slash: "a/b.dat" gives "a", "b.dat" gives "." and "/b.dat" gives "/",
// where cutting at the slash would leave an empty name.
std::string_view directoryOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Returns a descriptor that the caller must close, or -1 with *error set. The type is checked on
// the open descriptor and not on the path, so the file checked is the file that will be read.
int openRegular(const char* path, std::string* error) {
    // O_NONBLOCK so that a FIFO cannot hang the open; it is refused below.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        *error = std::strerror(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        *error = "not a regular file";
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

// Takes over fd, which the Close slot later closes. The slots are filled by position, so their
// order must follow the members of BlockFile. The directory is copied, so a sibling does not
// depend on its parent staying alive.
PosixBlockFile::PosixBlockFile(int fd, std::string_view directory)
    : ops_{&closeOp, &readOp, nullptr, &seekOp, &tellOp, nullptr, &openOp},
      fd_(fd),
      pos_(0),
      directory_(new char[directory.size() + 1]) {
    std::memcpy(directory_, directory.data(), directory.size());
    directory_[directory.size()] = '\0';
}

PosixBlockFile::~PosixBlockFile() {
    if (fd_ >= 0) ::close(fd_);
    delete[] directory_;
}

PosixBlockFile* PosixBlockFile::openPath(const char* path, std::string* error) {
    const int fd = openRegular(path, error);
    if (fd < 0) return nullptr;
    return new PosixBlockFile(fd, directoryOf(path));
}

PosixBlockFile* PosixBlockFile::openSibling(const PosixBlockFile& parent, const char* name,
                                            std::string* error) {
    // Checked before the path is built: a name with a slash, or "..", could lead out of the
    // parent's directory.
    if (!isPlainBaseName(name)) {
        *error = "not a plain file name";
        return nullptr;
    }
    std::string path = parent.directory_;
    path += '/';
    path += name;
    const int fd = openRegular(path.c_str(), error);
    if (fd < 0) return nullptr;
    return new PosixBlockFile(fd, parent.directory_);
}

PosixBlockFile* PosixBlockFile::openStandardInput(std::string* error) {
    struct stat st;
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        // The object closes its descriptor, so it gets a duplicate and standard input itself stays
        // open.
        const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            *error = std::strerror(errno);
            return nullptr;
        }
        return new PosixBlockFile(fd, ".");
    }
    return copyToTemporary(STDIN_FILENO, kMaxCopy, error);
}

PosixBlockFile* PosixBlockFile::copyToTemporary(int from, uint64_t limit, std::string* error) {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/smdcat-XXXXXX";
    // mkostemp writes the chosen name over the X's in tmpl, and unlink needs that name. Once
    // unlinked, the file lives only as long as its descriptor, so nothing is left behind however
    // the program ends.
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return nullptr;
    }
    ::unlink(tmpl.c_str());
    char buf[1 << 16];
    uint64_t copied = 0;
    bool more = false;
    for (;;) {
        // At the limit, one more byte tells whether the input went on.
        const size_t want = copied < limit ? std::min<uint64_t>(sizeof buf, limit - copied) : 1;
        const ssize_t n = ::read(from, buf, want);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        // The extra byte only proves that there was more; it is not written. With a limit of
        // 100000 and full reads, the requests are 65536, 34464 and then 1.
        if (copied == limit) {
            more = true;
            break;
        }
        // write may take fewer bytes than asked, so the rest is offered again until the whole
        // piece is stored.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                *error = std::string("cannot copy standard input: ") + std::strerror(errno);
                ::close(fd);
                return nullptr;
            }
            done += w;
        }
        copied += static_cast<uint64_t>(n);
    }
    // The descriptor's offset is now at the end of the copy, but no rewind is needed: readAt uses
    // pread and the object's position starts at 0. Siblings are looked up in the working
    // directory.
    auto* f = new PosixBlockFile(fd, ".");
    f->cutShort_ = more;
    return f;
}

// Valid only for the address of the ops_ member of a PosixBlockFile. The cast relies on ops_ being
// the first member of a standard-layout class.
PosixBlockFile* PosixBlockFile::from(BlockFile* handle) {
    return reinterpret_cast<PosixBlockFile*>(handle);
}

bool PosixBlockFile::isPlainBaseName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\:") == std::string_view::npos;
}

int64_t PosixBlockFile::size() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// A failed size() gives -1, which is below the maximum and so passes through unchanged.
int64_t PosixBlockFile::addressableSize() const {
    const int64_t n = size();
    return n < kMaxPosition ? n : kMaxPosition;
}

// Loops because pread may return less than asked before the end. An error returns -1 even when
// earlier rounds had already read something.
int64_t PosixBlockFile::readAt(uint64_t offset, void* dest, size_t n) const {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd_, static_cast<char*>(dest) + done, n - done,
                                  static_cast<off_t>(offset + done));
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

int32_t PosixBlockFile::closeOp(BlockFile* self) {
    PosixBlockFile* f = from(self);
    const int fd = f->fd_;
    // Cleared before the delete, since the destructor closes any descriptor that is still set and
    // would close this one twice.
    f->fd_ = -1;
    const int rc = fd >= 0 ? ::close(fd) : 0;
    delete f;
    return rc == 0 ? 0 : -1;
}

int32_t PosixBlockFile::readOp(BlockFile* self, void* dest, uint32_t wanted, uint32_t* got) {
    PosixBlockFile* f = from(self);
    *got = 0;
    // Positions are 32-bit: nothing is delivered past the last one.
    const uint32_t room = UINT32_MAX - f->pos_;
    // At position 4294967290 room is 5, so a request for 100 bytes reads at most 5 and the
    // addition to pos_ cannot wrap. At the end of the file the call succeeds with *got at 0.
    const int64_t n = f->readAt(f->pos_, dest, wanted < room ? wanted : room);
    if (n < 0) return -1;
    *got = static_cast<uint32_t>(n);
    f->pos_ += static_cast<uint32_t>(n);
    return 0;
}

// The target is worked out in 64 bits, so it can be checked before it is narrowed. From the start,
// an offset of -1 means 4294967295; from position 10, a distance of -20 gives -10 and is refused.
// A refused seek leaves the position as it was, and a target past the end of the file is accepted.
int32_t PosixBlockFile::seekOp(BlockFile* self, uint32_t whence, int32_t offset) {
    PosixBlockFile* f = from(self);
    int64_t target;
    switch (whence) {
        case SEEK_SET:
            // From the start the offset is a position: unsigned 32-bit.
            target = static_cast<uint32_t>(offset);
            break;
        case SEEK_CUR:
            target = int64_t{f->pos_} + offset;
            break;
        case SEEK_END: {
            const int64_t end = f->addressableSize();
            if (end < 0) return -1;
            target = end + offset;
            break;
        }
        default:
            return -1;
    }
    if (target < 0 || target > kMaxPosition) return -1;
    f->pos_ = static_cast<uint32_t>(target);
    return 0;
}

int32_t PosixBlockFile::tellOp(BlockFile* self, uint32_t* pos) {
    *pos = from(self)->pos_;
    return 0;
}

// An unknown kind leaves f null and fails like an open that did not work. *out is written only on
// success, and the new object then belongs to the caller, who frees it through its Close slot.
int32_t PosixBlockFile::openOp(BlockFile** out, uint32_t kind, const void* request, uint32_t) {
    if (out == nullptr || request == nullptr) return -1;
    std::string error;
    PosixBlockFile* f = nullptr;
    if (kind == OPEN_PATH) {
        f = openPath(static_cast<const char*>(request), &error);
    } else if (kind == OPEN_SIBLING) {
        const auto* spec = static_cast<const SiblingSpec*>(request);
        // Only a parent of ours has a directory to look in, and the name must
        // end within its 256 bytes.
        if (spec->parent == nullptr || spec->parent->open != &openOp ||
            std::memchr(spec->name, '\0', sizeof spec->name) == nullptr) {
            return -1;
        }
        f = openSibling(*from(spec->parent), spec->name, &error);
    }
    if (f == nullptr) return -1;
    *out = f->handle();
    return 0;
}

}  // namespace smdcat
