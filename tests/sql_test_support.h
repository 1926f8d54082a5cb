// What test_sqlite and test_sql_postgres share: temporary directories,
// running programs with their output caught, and the table that the filter
// delivers for a file, read through smdcat's own reader and kept.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/document_reader.h"
#include "host/header_probe.h"
#include "host/loader.h"
#include "host/posix_block_file.h"
#include "host/table.h"
#include "host/values.h"
#include "support/smd_writer.h"

extern char** environ;

namespace sqltest {

namespace fs = std::filesystem;

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "smdcat-sql-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::string put(const std::string& name, const std::vector<uint8_t>& bytes) const {
        writeFile(path_ / name, std::string(bytes.begin(), bytes.end()));
        return (path_ / name).string();
    }
    std::string put(const std::string& name, const smdtest::SmdWriter& w) const {
        return put(name, w.build());
    }

  private:
    fs::path path_;
};

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs a program with standard output and error caught; standard input from
// a file.
inline Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdinPath = "/dev/null") {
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
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

inline Outcome runSmdcat(const std::vector<std::string>& args) {
    const std::string program = env("SMDCAT_PATH");
    if (program.empty()) throw std::runtime_error("SMDCAT_PATH is not set (run through ctest)");
    return runProgram(program, args);
}

inline std::string hex(const uint8_t* p, size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 0xF];
    }
    return s;
}

inline std::string hex(std::string_view s) {
    return hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// A cell as the filter delivered it, owning its text.
struct KeptCell {
    smdcat::CellType type = smdcat::CellType::Null;
    std::string text;
    std::array<uint8_t, 8> raw{};

    smdcat::Cell view() const {
        smdcat::Cell c;
        c.type = type;
        c.text = text;
        c.raw = raw;
        return c;
    }
};

struct Kept {
    std::vector<smdcat::Column> columns;
    uint32_t origin = SMD_DATE_ORIGIN;
    std::vector<std::vector<KeptCell>> rows;
};

class KeepingSink final : public smdcat::TableSink {
  public:
    explicit KeepingSink(Kept& k) : k_(k) {}
    void begin(const smdcat::TableInfo& info, std::span<const smdcat::Column> columns) override {
        k_.columns.assign(columns.begin(), columns.end());
        k_.origin = info.dateOrigin;
    }
    void row(std::span<const smdcat::Cell> cells) override {
        auto& r = k_.rows.emplace_back();
        for (const smdcat::Cell& c : cells) r.push_back({c.type, std::string(c.text), c.raw});
    }
    void end() override {}

  private:
    Kept& k_;
};

inline const smdcat::Filter& filter() {
    static std::unique_ptr<smdcat::Filter> f = [] {
        std::string error;
        auto loaded = smdcat::Filter::load(env("SMD_FILTER_PATH"), &error);
        if (!loaded) throw std::runtime_error("cannot load the filter: " + error);
        return loaded;
    }();
    return *f;
}

// The table that smdcat reads from a file (code page 437), through the same
// reader.
inline Kept deliver(const std::string& path) {
    std::string error;
    smdcat::BlockFilePtr file(smdcat::PosixBlockFile::openPath(path.c_str(), &error));
    if (!file) throw std::runtime_error(path + ": " + error);
    const smdcat::Probe probe = smdcat::probeHeader(*file);
    auto decoder = smdcat::values::TextDecoder::create("cp437", &error);
    smdcat::DocumentReader reader(filter(), *decoder);
    Kept k;
    KeepingSink sink(k);
    reader.read(file->handle(), probe.facts.descriptors, sink, smdcat::TableInfo{}, {});
    return k;
}

}  // namespace sqltest
