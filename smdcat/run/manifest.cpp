// SPDX-License-Identifier: MIT
#include "run/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "destinations/output_file.h"

namespace smdcat {

const char* fileStatusName(FileStatus status) {
    switch (status) {
        case FileStatus::Converted:
            return "converted";
        case FileStatus::Damaged:
            return "damaged";
        case FileStatus::Refused:
            return "refused";
        case FileStatus::Skipped:
            return "skipped";
        case FileStatus::Failed:
            break;
    }
    return "failed";
}

namespace {

template <typename T>
nlohmann::ordered_json nullableJson(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json entryJson(const ManifestEntry& e) {
    nlohmann::ordered_json j;
    j["file"] = e.file;
    j["status"] = fileStatusName(e.status);
    if (!e.reason.empty()) j["reason"] = e.reason;
    j["records_declared"] = nullableJson(e.recordsDeclared);
    j["records_present"] = nullableJson(e.recordsPresent);
    j["records_written"] = e.recordsWritten;
    j["rows_rejected"] = e.rowsRejected;
    j["warnings"] = e.warnings;
    j["destination"] = e.destination;
    j["encoding"] = e.encoding;
    j["encoding_detected"] = e.encodingDetected;
    j["bytes"] = nullableJson(e.bytes);
    j["seconds"] = e.seconds;
    return j;
}

// The file that path names: through symbolic links, so that a link stays a
// link and the document lands where it points.
std::string resolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// A device, a fifo or a socket: renaming a file over it would put a plain
// file in its place (as root, over /dev/full say), so it is written into.
bool isSpecialFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool writeInPlace(const std::string& path, const std::string& text, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = std::strerror(n < 0 ? errno : EIO);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && errno != EINTR) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool writeManifest(const std::string& path, const Manifest& manifest, std::string* error) {
    nlohmann::ordered_json doc;
    doc["exit_status"] = manifest.exitStatus;
    doc["interrupted_by"] = manifest.signal == 0
                                ? nlohmann::ordered_json(nullptr)
                                : nlohmann::ordered_json(strsignal(manifest.signal));
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const ManifestEntry& e : manifest.files) files.push_back(entryJson(e));
    doc["files"] = std::move(files);
    // File names and texts need not be UTF-8: a byte that is not becomes U+FFFD.
    const std::string text =
        doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";

    const std::string target = resolvedPath(path);
    if (isSpecialFile(target)) return writeInPlace(target, text, error);
    const std::unique_ptr<OutputFile> file = OutputFile::create(target, error);
    if (!file) return false;
    if (std::fwrite(text.data(), 1, text.size(), file->file()) != text.size()) {
        *error = std::strerror(errno);
        return false;
    }
    return file->commit(error);
}

}  // namespace smdcat
