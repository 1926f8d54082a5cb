// SPDX-License-Identifier: MIT
// What the PostgreSQL benchmarks share: the private loopback server of the
// tests (scripts/pg_test_server), started for the benchmark's process, the
// tables they write, and the reporter that prints the goals' ratios.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/processes.h"

namespace smdbench {

[[noreturn]] inline void fail(const char* program, const char* what) {
    std::fprintf(stderr, "%s: %s\n", program, what);
    std::exit(1);
}

inline void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A new directory of /tmp, named after the program.
inline std::filesystem::path temporaryDirectory(const std::string& program) {
    std::string name = "/tmp/" + program + ".XXXXXX";
    if (mkdtemp(name.data()) == nullptr) std::abort();
    return name;
}

struct PgServer {
    std::string dir, port, bin;  // its data directory, its port, psql's directory

    std::string conninfo() const {
        return "host=127.0.0.1 port=" + port + " user=postgres dbname=postgres";
    }
    std::vector<std::string> psqlArgs() const {
        return {bin + "/psql", "-X", "-q",       "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                port,          "-U", "postgres", "-d", "postgres"};
    }
    void stop() const { run({SMD_SOURCE_DIR "/scripts/pg_test_server", "stop", dir}, "/dev/null"); }
};

// Starts the server until this process ends (or stop()), what it says of
// itself kept in workDir/server.txt; the program ends when it does not start.
inline PgServer startPgServer(const std::filesystem::path& workDir, const char* program) {
    const std::filesystem::path started = workDir / "server.txt";
    if (run({SMD_SOURCE_DIR "/scripts/pg_test_server", "start", std::to_string(getpid())},
            started.c_str()) != 0) {
        fail(program, "the server did not start");
    }
    PgServer server;
    std::ifstream in(started);
    for (std::string line; std::getline(in, line);) {
        const std::string value = line.substr(line.find('=') + 1);
        if (line.rfind("dir=", 0) == 0) server.dir = value;
        if (line.rfind("port=", 0) == 0) server.port = value;
        if (line.rfind("bin=", 0) == 0) server.bin = value;
    }
    return server;
}

// The console's report, then the ratio of the medians (or the only runs) of
// each goal's two benchmarks, the names in columns of nameWidth.
class GoalRatios : public benchmark::ConsoleReporter {
  public:
    struct Goal {
        const char* a;
        const char* b;
        const char* goal;  // empty: a ratio to see, without a goal
    };
    GoalRatios(std::vector<Goal> goals, int nameWidth, int digits)
        : goals_(std::move(goals)), nameWidth_(nameWidth), digits_(digits) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (median || (r.run_type == Run::RT_Iteration && r.repetitions <= 1)) {
                seconds_[r.run_name.function_name] = r.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const Goal& g : goals_) {
            if (seconds_.count(g.a) == 0 || seconds_.count(g.b) == 0) continue;
            std::printf("%-*s / %-*s %.*f (goal: %s)\n", nameWidth_, g.a, nameWidth_, g.b, digits_,
                        seconds_[g.a] / seconds_[g.b], g.goal);
        }
    }

  private:
    std::vector<Goal> goals_;
    int nameWidth_, digits_;
    std::map<std::string, double> seconds_;
};

}  // namespace smdbench
