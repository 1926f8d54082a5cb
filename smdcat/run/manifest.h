// SPDX-License-Identifier: MIT
// --manifest FILE: what a run did with each input file, as one JSON
// document, written whole (a temporary file renamed over FILE, or over the
// file a link at FILE names; a device or fifo is written into) when the run
// ends, also when it was interrupted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace smdcat {

enum class FileStatus {
    Converted,  // read completely and written
    Damaged,    // read with a problem: what could be read was shown, an import rolled back
    Refused,    // not a table, or its destination would not take it
    Skipped,    // --skip-existing found its destination, or the run stopped before it
    Failed,     // missing or unreadable, the output could not be written, or interrupted
};

const char* fileStatusName(FileStatus status);

struct ManifestEntry {
    std::string file;
    FileStatus status = FileStatus::Skipped;
    std::string reason;  // a sentence for a status other than converted; may be empty
    std::optional<uint32_t> recordsDeclared;  // null when the header was not read
    std::optional<uint64_t> recordsPresent;   // known once the file was read to its end
    uint64_t recordsWritten = 0;
    uint64_t rowsRejected = 0;  // --on-error rows: set aside, not in recordsWritten
    std::vector<std::string> warnings;
    std::string destination;  // the output file, the table, or "standard output"
    std::string encoding;
    bool encodingDetected = false;
    std::optional<uint64_t> bytes;  // the file's size; null when it cannot be known
    double seconds = 0;
};

struct Manifest {
    std::vector<ManifestEntry> files;
    int exitStatus = 0;
    int signal = 0;  // the signal that stopped the run, or 0
};

// Writes the manifest to path whole; false, with the reason in *error.
bool writeManifest(const std::string& path, const Manifest& manifest, std::string* error);

}  // namespace smdcat
