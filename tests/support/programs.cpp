// SPDX-License-Identifier: MIT
#include "support/programs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/smd_writer.h"

extern char** environ;

namespace smdtest {

namespace fs = std::filesystem;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "smd-test-XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer it is given, so tmpl must be writable and holds
    // the real name afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // With ec a failed removal is reported there and ignored instead of thrown out of the
    // destructor.
    fs::remove_all(path_, ec);
}

std::string TempDir::put(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const fs::path p = path_ / name;
    writeFile(p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return p.string();
}

std::string TempDir::put(const std::string& name, const SmdWriter& w) const {
    return put(name, w.build());
}

Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& stdinPath) {
    TempDir dir;
    const std::string outPath = dir / "out", errPath = dir / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    Outcome r;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int ws = 0;
        waitpid(pid, &ws, 0);
        // An exit code of 3 gives 3; a child ended by signal 9 gives 128 + 9 = 137. When the spawn
        // fails this is skipped and status keeps its -1.
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(s.substr(start, nl - start));
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

Outcome runSmdcat(const std::vector<std::string>& args, const std::string& stdinPath) {
    const std::string program = env("SMDCAT_PATH");
    if (program.empty()) throw std::runtime_error("SMDCAT_PATH is not set (run through ctest)");
    return runProgram(program, args, stdinPath);
}

BackgroundSmdcat::BackgroundSmdcat(const std::vector<std::string>& args)
    : own_(std::make_unique<TempDir>()), outPath_(*own_ / "out"), errPath_(*own_ / "err") {
    start(args, "/dev/null");
}

BackgroundSmdcat::BackgroundSmdcat(const TempDir& dir, const std::vector<std::string>& args,
                                   const std::string& tag, const std::string& stdinPath)
    : outPath_(dir / (tag + ".out")), errPath_(dir / (tag + ".err")) {
    start(args, stdinPath);
}

void BackgroundSmdcat::start(const std::vector<std::string>& args, const std::string& stdinPath) {
    const std::string program = env("SMDCAT_PATH");
    if (program.empty()) throw std::runtime_error("SMDCAT_PATH is not set (run through ctest)");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundSmdcat::~BackgroundSmdcat() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void BackgroundSmdcat::signal(int s) const {
    if (pid_ > 0) ::kill(pid_, s);
}

Outcome BackgroundSmdcat::wait(int seconds) {
    Outcome r;
    if (pid_ <= 0) return r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int ws = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid_, &ws, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == pid_) {
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    } else {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    r.out = readFile(outPath_);
    r.err = readFile(errPath_);
    return r;
}

}  // namespace smdtest
