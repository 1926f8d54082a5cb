// SPDX-License-Identifier: MIT
#include "destinations/output_dir.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "formats/values.h"
#include "names.h"
#include "plan.h"
#include "run/input.h"
#include "run/messages.h"

namespace smdcat {

// Derives output paths from the input names and refuses a run whose files would collide. An output
// name depends only on the input's name and the format, so inputs from different directories can
// clash. checkOutputDir compares names first, then asks the file system whether an output is
// already one of the inputs, and touches the directory last, so a refused run leaves no new
// directory behind. manifestOverwrites tests the manifest path against the same derived paths.
// File identity is by device and inode, with resolved paths as the fallback for files that do not
// exist yet.
std::string outputName(const std::string& input, Format format) {
    return smdquery::inputName(input) + "." + std::string(formatExtension(format));
}

std::string outputPath(const Options& options, const std::string& input) {
    // "out/" and "out" name the same directory, and so the same files.
    std::string_view dir = options.outputDir;
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    // The loop above keeps a lone "/", which would give "//t.sql" once the separator is added;
    // emptied, it gives "/t.sql".
    if (dir == "/") dir = "";
    return std::string(dir) + "/" + outputName(input, options.format);
}

// Sits beside the final output, so manifestOverwrites has to guard this name too.
std::string partialOutputPath(const Options& options, const std::string& input) {
    return outputPath(options, input) + ".partial";
}

// lstat does not follow links, so a symbolic link at the output's name does not count as finished,
// nor does an empty file.
bool finishedOutputExists(const Options& options, const std::string& input) {
    struct stat st;
    return ::lstat(outputPath(options, input).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_size > 0;
}

namespace {

// An inode number is unique only within its device, so both are compared.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

// For "-" this identifies whatever standard input is, so a file redirected into it is recognised
// as an input too. Nothing is returned when the file cannot be examined, a missing one included.
std::optional<FileId> fileId(const std::string& path) {
    struct stat st;
    const int rc = path == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(path.c_str(), &st);
    if (rc != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The sentence that refuses -o when an output name is one of the inputs (the
// same file: links of it count too), or nothing.
std::optional<std::string> outputOverwritesInput(const Options& options) {
    // The pointers refer to strings in options.files, which must not change while this list is in
    // use.
    std::vector<std::pair<FileId, const std::string*>> inputs;
    for (const std::string& f : options.files) {
        if (const auto id = fileId(f)) inputs.emplace_back(*id, &f);
    }
    // Each output is held against all inputs, not just its own: the output of one may be another.
    for (const std::string& f : options.files) {
        const std::string out = outputPath(options, f);
        const auto id = fileId(out);
        if (!id) continue;
        for (const auto& [input, name] : inputs) {
            if (input == *id) {
                return fmt::format(
                    "{} would overwrite the input {} (choose another output directory)", out,
                    displayName(*name));
            }
        }
    }
    return std::nullopt;
}

// Two names of one file: the same file (a link of it too), or one name once
// links and dots are resolved, for files not made yet.
bool sameFile(const std::string& a, const std::string& b) {
    const auto idA = fileId(a);
    // Without the test of idA, two missing files would both give nullopt and compare equal.
    if (idA && idA == fileId(b)) return true;
    const auto resolved = [](const std::string& path) {
        std::error_code ignored;
        return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored);
    };
    return resolved(a) == resolved(b);
}

bool prepareOutputDir(const std::string& dir) {
    // mkdir makes the last level only; a missing parent is a failure.
    if (::mkdir(dir.c_str(), 0777) == 0) return true;
    struct stat st;
    if (errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    message(fmt::format("{}: cannot use as output directory: {}", dir,
                        errno == EEXIST ? "not a directory" : std::strerror(errno)));
    return false;
}
// --dry-run: the directory as the run would find it, made by nothing: one
// that this user could not write files in, or make, fails the run as it
// would fail the run's files.
bool outputDirUsable(const std::string& dir, int* status) {
    const auto unusable = [&](const std::string& why) {
        message(fmt::format("{}: cannot use as output directory: {}", dir, why));
        *status = kStatusDamaged;
        return false;
    };
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return unusable("not a directory");
        // Making a file in a directory takes both write and search permission.
        if (::access(dir.c_str(), W_OK | X_OK) != 0) return unusable(std::strerror(errno));
        return true;
    }
    // The parent path of "out/" would be "out" itself; with the slash gone it is empty, which
    // stands for the current directory.
    std::string made = dir;  // "out/" makes out in .
    while (made.size() > 1 && made.back() == '/') made.pop_back();
    const std::filesystem::path parent = std::filesystem::path(made).parent_path();
    // The parent must already exist, since the run's mkdir makes one level.
    if (::access(parent.empty() ? "." : parent.c_str(), W_OK | X_OK) != 0) {
        return unusable(std::strerror(errno));
    }
    const std::string line =
        values::visible(fmt::format("{}: no such directory yet: the run would make it", dir));
    std::fprintf(stdout, "%s\n", line.c_str());
    return true;
}
}  // namespace

bool checkOutputDir(const Options& options, int* status) {
    // Output name to the first input that claimed it, so the message can name both. An input given
    // twice is refused here as well.
    std::map<std::string, std::string> seen;
    for (const std::string& f : options.files) {
        const auto [it, fresh] = seen.emplace(outputName(f, options.format), f);
        if (!fresh) {
            message(fmt::format("{} and {} would both be written to {}/{}", it->second, f,
                                options.outputDir, it->first));
            *status = kStatusUsage;
            return false;
        }
    }
    if (const auto clash = outputOverwritesInput(options)) {
        message(*clash);
        *status = kStatusUsage;
        return false;
    }
    if (options.dryRun) return outputDirUsable(options.outputDir, status);
    if (!prepareOutputDir(options.outputDir)) {
        *status = kStatusDamaged;
        return false;
    }
    return true;
}

std::optional<std::string> manifestOverwrites(const Plan& plan) {
    const Options& options = plan.options();
    const std::string& m = options.manifestPath;
    for (const std::string& f : options.files) {
        // Standard input has no path that the manifest could replace.
        if (f != "-" && sameFile(m, f)) {
            return fmt::format("--manifest {} would overwrite the input {}", displayName(m),
                               displayName(f));
        }
        if (plan.target() == Target::Directory &&
            (sameFile(m, plan.outputPath(f)) || sameFile(m, partialOutputPath(options, f)))) {
            return fmt::format("--manifest {} would overwrite the output of {}", displayName(m),
                               displayName(f));
        }
    }
    if (plan.target() == Target::Sqlite && sameFile(m, options.sqlitePath)) {
        return fmt::format("--manifest {} would overwrite the database", displayName(m));
    }
    return std::nullopt;
}

}  // namespace smdcat
