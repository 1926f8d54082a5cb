// SPDX-License-Identifier: MIT
// For tests that run programs, smdcat above all: temporary directories,
// files read and written whole, the test environment's variables, and a
// program run with its standard output and error caught.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace smdtest {

class SmdWriter;

// The variable's value, or "" when it is not set.
std::string env(const char* name);

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, std::string_view bytes);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // Writes a file into the directory; returns its path.
    std::string put(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::string put(const std::string& name, const SmdWriter& w) const;

  private:
    std::filesystem::path path_;
};

struct Outcome {
    int status = -1;  // the exit status, 128 + the signal that ended it, or -1 when not started
    std::string out, err;
};

// Runs a program with its standard output and error caught in files and
// standard input read from a file.
Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& stdinPath = "/dev/null");

// The lines of a text, without their line feeds.
std::vector<std::string> lines(const std::string& s);

// Runs the smdcat that SMDCAT_PATH names; throws when it is not set.
Outcome runSmdcat(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null");

// smdcat running beside the test, its standard output and error caught in
// files (of a directory of its own, or of dir named by tag) and standard
// input read from stdinPath (a fifo, say); killed when the object goes while
// it still runs.
class BackgroundSmdcat {
  public:
    explicit BackgroundSmdcat(const std::vector<std::string>& args);
    BackgroundSmdcat(const TempDir& dir, const std::vector<std::string>& args,
                     const std::string& tag = "bg", const std::string& stdinPath = "/dev/null");
    ~BackgroundSmdcat();
    BackgroundSmdcat(const BackgroundSmdcat&) = delete;
    BackgroundSmdcat& operator=(const BackgroundSmdcat&) = delete;

    bool running() const { return pid_ > 0; }
    int pid() const { return pid_; }
    void signal(int s) const;
    // Its outcome once it has ended; within seconds, else it is killed and
    // the status is -1.
    Outcome wait(int seconds = 60);
    // What it has said so far.
    std::string err() const { return readFile(errPath_); }

  private:
    void start(const std::vector<std::string>& args, const std::string& stdinPath);

    std::unique_ptr<TempDir> own_;
    std::string outPath_, errPath_;
    int pid_ = -1;
};

}  // namespace smdtest
