/*
 * Writes the outcome of a run as one JSON document: its exit status, the signal that interrupted
 * it, and an array with an object per input file. entryJson builds such an object and takes its
 * status word from fileStatusName. writeManifest collects the objects and turns the document into
 * text before it creates the output file, then writes the text in one call and commits. A failed
 * step returns false, and commit is reached only after a complete write.
 */
#include "manifest.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "output_file.h"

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
            // Failed shares the return below, which also serves a value outside the enumeration.
            break;
    }
    return "failed";
}

namespace {

nlohmann::ordered_json entryJson(const ManifestEntry& e) {
    nlohmann::ordered_json j;
    j["file"] = e.file;
    j["status"] = fileStatusName(e.status);
    if (!e.reason.empty()) j["reason"] = e.reason;
    j["records_declared"] = e.recordsDeclared;
    if (e.recordsPresent) {
        j["records_present"] = *e.recordsPresent;
    } else {
        // An unknown count is written as null, so the key is present either way, while an empty
        // reason leaves its key out.
        j["records_present"] = nullptr;
    }
    j["records_written"] = e.recordsWritten;
    j["warnings"] = e.warnings;
    j["destination"] = e.destination;
    j["encoding"] = e.encoding;
    j["encoding_detected"] = e.encodingDetected;
    j["bytes"] = e.bytes;
    j["seconds"] = e.seconds;
    return j;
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

    const std::unique_ptr<OutputFile> file = OutputFile::create(path, error);
    if (!file) return false;
    if (std::fwrite(text.data(), 1, text.size(), file->file()) != text.size()) {
        *error = std::strerror(errno);
        return false;
    }
    return file->commit(error);
}

}  // namespace smdcat
