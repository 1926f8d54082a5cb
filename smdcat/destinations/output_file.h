// SPDX-License-Identifier: MIT
// An output file that appears whole or not at all. The bytes go to a
// temporary file in the final name's directory, which is renamed over the
// final name only by commit(): a failed write or a crash leaves whatever the
// name held before, and whatever the name is (a symbolic link, say) is
// replaced, never written through.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace smdcat {

// Whether a file at path may be replaced: nothing there, or anything but a
// regular file that the user cannot write (a read-only file is never
// replaced, by root neither). False, with the reason, when it may not.
bool mayReplace(const std::string& path, std::string* why);

class OutputFile {
  public:
    // Null, with the reason in *error, when the temporary file cannot be made.
    static std::unique_ptr<OutputFile> create(const std::string& path, std::string* error);
    // Removes the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* file() const { return file_; }
    // Flushes and syncs the file, closes it and renames it to the final name
    // (when mayReplace allows it). False, with the reason in *error, when any
    // of that fails.
    bool commit(std::string* error) { return commitAs(path_, error); }
    // As commit, under another name in the same directory.
    bool commitAs(const std::string& path, std::string* error);

  private:
    OutputFile(std::FILE* file, std::string path, std::string temporary)
        : file_(file), path_(std::move(path)), temporary_(std::move(temporary)) {}

    std::FILE* file_;
    std::string path_;
    std::string temporary_;
};

}  // namespace smdcat
