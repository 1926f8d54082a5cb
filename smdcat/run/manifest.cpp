// SPDX-License-Identifier: MIT
#include "run/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "destinations/output_file.h"
#include "run/input.h"

namespace smdcat {

// Turns the record of a run into JSON and puts it where the user's path leads. writeManifest
// builds the text, then has manifestTarget resolve the path: it follows links one at a time,
// classifies what it finds and, for a file to be made or replaced, lets directoryTakes check the
// directory. The kind of target picks the way out: standard output, a direct write into a device
// or fifo, or an OutputFile that is committed last. A failure comes back as false or an empty
// optional, with the reason in the caller's string.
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
            // Leaves the switch instead of returning, so that a value outside the enumeration also
            // gets a name.
            break;
    }
    return "failed";
}

namespace {

template <typename T>
nlohmann::ordered_json nullableJson(const std::optional<T>& value) {
    // An unknown value stays in the document as null, so that a reader can tell it from a count of
    // 0.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// ordered_json keeps the keys in the order of assignment, so the order of these lines is the order
// in the document. Only "reason" is left out when it is empty.
nlohmann::ordered_json entryJson(const ManifestEntry& e) {
    nlohmann::ordered_json j;
    j["file"] = e.file;
    j["status"] = fileStatusName(e.status);
    if (!e.reason.empty()) j["reason"] = e.reason;
    j["records_declared"] = nullableJson(e.recordsDeclared);
    j["records_present"] = nullableJson(e.recordsPresent);
    j["records_read"] = e.recordsRead;
    j["records_written"] = e.recordsWritten;
    j["rows_rejected"] = e.rowsRejected;
    j["nul_bytes"] = e.nulBytes;
    j["warnings"] = e.warnings;
    j["destination"] = e.destination;
    j["encoding"] = e.encoding;
    j["encoding_detected"] = e.encodingDetected;
    j["bytes"] = nullableJson(e.bytes);
    j["seconds"] = e.seconds;
    return j;
}

bool writeAll(int fd, const std::string& text, std::string* error) {
    size_t done = 0;
    while (done < text.size()) {
        // One write may take only a part: of 10000 bytes a pipe may take 4096, and the next call
        // then starts at byte 4096 with 5904 left.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, so it is reported as EIO; going on instead could loop
        // without end.
        if (n <= 0) {
            *error = std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A device or a fifo named as it is: written into, since renaming a file
// over it would put a plain file in its place. Opened without following a
// link, so that one planted since the check is not written through.
bool writeInPlace(const std::string& path, const std::string& text, std::string* error) {
    // Opening a fifo for writing waits here until a reader has it open. O_NOCTTY keeps a terminal
    // from becoming the controlling one of the process.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat st;
    // Asks the open descriptor, not the name, so that what is checked is what gets written.
    bool ok = ::fstat(fd, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
    if (!ok) *error = "it is no longer a device or a fifo";
    ok = ok && writeAll(fd, text, error);
    // The descriptor is closed on each path from here, but a failure to close counts only when
    // nothing failed before, so that the first reason is kept.
    if (::close(fd) != 0 && errno != EINTR && ok) {
        *error = std::strerror(errno);
        ok = false;
    }
    return ok;
}

// "out/run.json" gives "out", "run.json" gives "." and "/run.json" gives "/", so the result is
// never empty.
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A JSON object with the top-level keys that writeManifest gives.
bool isManifest(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) return false;
    // With false as the last argument a text that is not JSON throws nothing: it gives a discarded
    // value, which is no object. An empty file is therefore no manifest either.
    const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
    return doc.is_object() && doc.contains("exit_status") && doc.contains("interrupted_by") &&
           doc.contains("files") && doc["files"].is_array();
}

// Whether a link at path may be followed: not one of another user in a
// sticky directory that others may write (unless the directory is theirs).
bool mayFollow(const struct stat& link, const std::string& path) {
    struct stat dir;
    if (::stat(directoryOf(path).c_str(), &dir) != 0) return false;
    // Both bits are needed: a directory of mode 1777 is shared in this sense, one of mode 0777 or
    // 1755 is not.
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

// Whether a directory on the way to path is reached through a link that
// mayFollow refuses (the name of which is then in *link).
bool plantedLinkOnTheWay(const std::string& path, std::string* link) {
    // Starts at 1 to pass over the root's slash. For "/tmp/a/m.json" it looks at "/tmp" and
    // "/tmp/a"; the last name is left to manifestTarget. A prefix that lstat cannot look at is
    // passed over here, and the stat in directoryTakes reports a directory that is missing.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        struct stat st;
        if (::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !mayFollow(st, prefix)) {
            *link = prefix;
            return true;
        }
    }
    return false;
}

std::optional<ManifestTarget> directoryTakes(ManifestTarget target, std::string* problem) {
    const std::string dir = directoryOf(target.path);
    std::string link;
    if (plantedLinkOnTheWay(target.path, &link)) {
        *problem = "is reached through " + displayName(link) +
                   ", a symbolic link of another user in a shared directory; it is not followed";
        return std::nullopt;
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        *problem = "is in a directory that cannot be written: " + displayName(dir) + ": " +
                   std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) {
        *problem = "is in " + displayName(dir) + ", which is not a directory";
        return std::nullopt;
    }
    // Making a file and renaming it over another changes the directory, so write and search
    // permission are needed there, also when the file to be replaced is itself writable.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        *problem = "is in a directory that cannot be written: " + displayName(dir) + ": " +
                   std::strerror(errno);
        return std::nullopt;
    }
    return target;
}

}  // namespace

std::optional<ManifestTarget> manifestTarget(const std::string& path, std::string* problem) {
    if (path == "-") return ManifestTarget{ManifestTarget::Kind::StandardOutput, path};
    std::string at = path;
    bool throughLink = false;
    // Each round either returns or follows one link, so links that form a circle end after 40
    // rounds with the text of ELOOP.
    for (int links = 0; links < 40; ++links) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0) {
            // Only ENOENT means that the name is free. A link to nothing also comes to this point,
            // in the round after it was followed, and the file is then made where the link points.
            if (errno != ENOENT) {
                *problem = std::string("cannot be looked at: ") + std::strerror(errno);
                return std::nullopt;
            }
            return directoryTakes({ManifestTarget::Kind::NewFile, at}, problem);
        }
        if (S_ISLNK(st.st_mode)) {
            if (!mayFollow(st, at)) {
                *problem =
                    "is a symbolic link of another user in a shared directory; it is not "
                    "followed";
                return std::nullopt;
            }
            std::string to(PATH_MAX, '\0');
            const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
            if (n < 0) {
                *problem = std::string("cannot be looked at: ") + std::strerror(errno);
                return std::nullopt;
            }
            // readlink ends the text with no NUL and returns its length, so the buffer is cut to
            // that.
            to.resize(static_cast<size_t>(n));
            // A relative target counts from the directory of the link, not from the working
            // directory: "/data/m.json" linked to "old/r.json" becomes "/data/old/r.json".
            if (to.empty() || to[0] != '/') to.insert(0, directoryOf(at) + "/");
            at = std::move(to);
            // Stays set for the later rounds: a device or fifo is accepted only when the user
            // named it directly.
            throughLink = true;
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            // The content decides, not the name, so that a mistyped path does not cost the user
            // some other file.
            if (!isManifest(at)) {
                *problem = "is a file that is not a manifest of smdcat; it is not replaced";
                return std::nullopt;
            }
            std::string why;
            if (!mayReplace(at, &why)) {
                *problem = "is a manifest that is read-only; it is not replaced";
                return std::nullopt;
            }
            return directoryTakes({ManifestTarget::Kind::Replace, at}, problem);
        }
        if ((S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) && !throughLink) {
            return ManifestTarget{ManifestTarget::Kind::WriteInto, at};
        }
        *problem = S_ISDIR(st.st_mode)   ? "is a directory"
                   : throughLink         ? "is a link to a device, fifo or socket; nothing is "
                                           "written into it"
                   : S_ISBLK(st.st_mode) ? "is a block device; nothing is written into it"
                                         : "is a socket; nothing is written into it";
        return std::nullopt;
    }
    *problem = std::string("cannot be looked at: ") + std::strerror(ELOOP);
    return std::nullopt;
}

std::string manifestJson(const Manifest& manifest) {
    nlohmann::ordered_json doc;
    doc["exit_status"] = manifest.exitStatus;
    doc["interrupted_by"] = manifest.signal == 0
                                ? nlohmann::ordered_json(nullptr)
                                : nlohmann::ordered_json(strsignal(manifest.signal));
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const ManifestEntry& e : manifest.files) files.push_back(entryJson(e));
    doc["files"] = std::move(files);
    // File names and texts need not be UTF-8: a byte that is not becomes U+FFFD.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool writeManifest(const std::string& path, const Manifest& manifest, std::string* error) {
    // Built before the target is looked at, which keeps the time between that check and the write
    // short.
    const std::string text = manifestJson(manifest);
    const std::optional<ManifestTarget> target = manifestTarget(path, error);
    // The reasons of manifestTarget lack a subject: "is a directory" becomes "it is a directory".
    if (!target) {
        *error = "it " + *error;
        return false;
    }
    switch (target->kind) {
        case ManifestTarget::Kind::StandardOutput:
            // The flush belongs to the test: fwrite may only fill the buffer, and a full disk or
            // closed pipe then shows first in fflush.
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
                std::fflush(stdout) != 0) {
                *error = std::strerror(errno);
                return false;
            }
            return true;
        case ManifestTarget::Kind::WriteInto:
            return writeInPlace(target->path, text, error);
        case ManifestTarget::Kind::NewFile:
        case ManifestTarget::Kind::Replace:
            break;
    }
    // The path has its links resolved, so a link at the user's name stays and the file it leads to
    // is replaced. A failed write returns without reaching commit.
    const std::unique_ptr<OutputFile> file = OutputFile::create(target->path, error);
    if (!file) return false;
    if (std::fwrite(text.data(), 1, text.size(), file->file()) != text.size()) {
        *error = std::strerror(errno);
        return false;
    }
    return file->commit(error);
}

}  // namespace smdcat
