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

class OutputFile {
  public:
    // Null, with the reason in *error, when the temporary file cannot be made.
    static std::unique_ptr<OutputFile> create(const std::string& path, std::string* error);
    // Removes the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* file() const { return file_; }
    // Flushes and syncs the file, closes it and renames it to the final name.
    // False, with the reason in *error, when any of that fails.
    bool commit(std::string* error);

  private:
    OutputFile(std::FILE* file, std::string path, std::string temporary)
        : file_(file), path_(std::move(path)), temporary_(std::move(temporary)) {}

    std::FILE* file_;
    std::string path_;
    std::string temporary_;
};

}  // namespace smdcat
