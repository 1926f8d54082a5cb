// SPDX-License-Identifier: MIT
// --manifest FILE: what a run did with each input file, as one JSON
// document, written whole when the run ends, also when it was interrupted:
// a temporary file renamed over FILE, or over the file that a symbolic link
// at FILE names. Since FILE is replaced, it is looked at before the run and
// again before the write (manifestTarget): "-" is standard output; what is
// there must be a manifest of smdcat that the user may write, a character
// device or a fifo named without a link (written into), or nothing, in a
// directory that exists; a link of another user in a shared (sticky)
// directory is not followed, as the kernel's protected links are not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smdcat {

// In this order, Failed last: the summary counts by these values.
enum class FileStatus {
    Converted,  // read completely and written
    Damaged,    // read with a problem: what could be read was shown, an import rolled back
    Refused,    // not a table, or its destination would not take it
    Skipped,    // --skip-existing found its destination, or the run stopped before it
    Failed,     // missing or unreadable, the output could not be written, or interrupted
};

const char* fileStatusName(FileStatus status);

// How the reason of a file that the run stopped before begins (its status
// skipped): "not reached: the run was interrupted".
inline constexpr std::string_view kNotReached = "not reached";

struct ManifestEntry {
    std::string file;
    FileStatus status = FileStatus::Skipped;
    std::string reason;  // a sentence for a status other than converted; may be empty
    std::optional<uint32_t> recordsDeclared;  // null when the header was not read
    std::optional<uint64_t> recordsPresent;   // known once the file was read to its end
    uint64_t recordsRead = 0;  // read from the file, also those an offset passed over
    uint64_t recordsWritten = 0;
    uint64_t rowsRejected = 0;  // --on-error rows: set aside, not in recordsWritten
    uint64_t nulBytes = 0;      // --nul: NUL bytes taken out of texts
    std::vector<std::string> warnings;
    std::string destination;  // the output file, the table, or "standard output"
    std::string encoding;
    bool encodingDetected = false;
    std::optional<uint64_t> bytes;  // the file's size; null when it cannot be known
    double seconds = 0;
};

// The run stopped before the file.
inline bool notReached(const ManifestEntry& e) {
    return e.status == FileStatus::Skipped && e.reason.starts_with(kNotReached);
}

struct Manifest {
    std::vector<ManifestEntry> files;
    int exitStatus = 0;
    int signal = 0;  // the signal that stopped the run, or 0
};

// Where the manifest at a name goes.
struct ManifestTarget {
    enum class Kind { StandardOutput, NewFile, Replace, WriteInto };
    Kind kind = Kind::NewFile;
    std::string path;  // the file made, replaced or written into (links followed)
};

// The target of --manifest path, or nothing with the reason in *problem,
// said of the name ("is a directory").
std::optional<ManifestTarget> manifestTarget(const std::string& path, std::string* problem);

// The manifest as the JSON document that writeManifest writes, its last
// line ended.
std::string manifestJson(const Manifest& manifest);

// Writes the manifest to path whole; false, with the reason in *error.
bool writeManifest(const std::string& path, const Manifest& manifest, std::string* error);

}  // namespace smdcat
