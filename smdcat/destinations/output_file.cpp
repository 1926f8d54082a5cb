// SPDX-License-Identifier: MIT
#include "destinations/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace smdcat {

namespace {

// The mode that a plain create would give: 0666 less the umask.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path, std::string* error) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The hidden name adds 8 characters to the final one; where that would
    // pass the longest name a directory takes, a short one stands in.
    const bool fits = base.size() + 8 <= NAME_MAX;
    std::string temporary = dir + (fits ? "." + base + ".XXXXXX" : std::string(".smdcat.XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    std::FILE* file = ::fchmod(fd, newFileMode()) == 0 ? ::fdopen(fd, "w") : nullptr;
    if (file == nullptr) {
        *error = std::strerror(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return nullptr;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(file, path, std::move(temporary)));
}

OutputFile::~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool OutputFile::commit(std::string* error) {
    const bool written = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    int why = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (written && !closed) why = errno;
    if (written && closed && ::rename(temporary_.c_str(), path_.c_str()) == 0) {
        temporary_.clear();
        return true;
    }
    *error = std::strerror(written && closed ? errno : why);
    return false;
}

}  // namespace smdcat
