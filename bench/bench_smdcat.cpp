// SPDX-License-Identifier: MIT
// smdcat as a whole process: --format csv and --format json on table shapes
// (a) and (b) of tables.h, and as the floor, cat of the CSV that smdcat
// produced. Each iteration runs the program once with its output going to
// /dev/null; the counters are the input's bytes and records per second and
// the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/processes.h"
#include "bench/tables.h"

extern char** environ;

namespace {

using smdbench::argvOf;
using smdbench::run;

using smdbench::Shape;

struct Files {
    std::filesystem::path dir;
    std::filesystem::path table[2];  // numbers, texts
    std::filesystem::path csv[2];    // smdcat's CSV of each
    uint64_t bytes[2] = {};
    uint64_t records[2] = {};
};

long highWaterKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Runs args once more to take its peak resident memory: the program's own
// VmHWM, read when it exits. (ru_maxrss would count this process's memory
// too, which the child holds until its exec.) -1 when it cannot be taken.
long peakKiB(const std::vector<std::string>& args) {
    std::vector<char*> argv = argvOf(args);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int out = open("/dev/null", O_WRONLY);
        dup2(out, STDOUT_FILENO);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    long peak = -1;
    int status = 0;
    waitpid(pid, &status, 0);  // stopped at the exec
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        int signal = 0;
        if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            peak = highWaterKiB(pid);
        else if (WSTOPSIG(status) != SIGTRAP)
            signal = WSTOPSIG(status);
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
    }
    return peak;
}

const Files& files() {
    static Files* f = [] {
        auto* f = new Files;
        char dirTemplate[] = "/tmp/bench_smdcat.XXXXXX";
        if (mkdtemp(dirTemplate) == nullptr) std::abort();
        f->dir = dirTemplate;
        const Shape shapes[2] = {Shape::Numbers, Shape::Texts};
        for (int i = 0; i < 2; ++i) {
            const std::vector<uint8_t> bytes = smdbench::table(shapes[i]);
            f->table[i] = f->dir / (std::string(smdbench::shapeName(shapes[i])) + ".smd");
            std::ofstream(f->table[i], std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            f->bytes[i] = bytes.size();
            f->records[i] = i == 0 ? 65535 : 20000;
            f->csv[i] = f->dir / (std::string(smdbench::shapeName(shapes[i])) + ".csv");
            if (run({SMDCAT_PATH, "--format", "csv", f->table[i].string()}, f->csv[i].c_str()) != 0)
                std::abort();
        }
        return f;
    }();
    return *f;
}

void runEach(benchmark::State& state, const std::vector<std::string>& args, uint64_t bytes,
             uint64_t records) {
    for (auto _ : state) {
        if (run(args, "/dev/null") != 0) {
            state.SkipWithError("the program failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
    state.counters["peak_MiB"] = static_cast<double>(peakKiB(args)) / 1024.0;
}

void BM_Smdcat(benchmark::State& state, int table, const char* format) {
    const Files& f = files();
    runEach(state, {SMDCAT_PATH, "--format", format, f.table[table].string()}, f.bytes[table],
            f.records[table]);
}

// The floor: cat of smdcat's CSV output. Bytes and records per second are
// counted over the table file, as for smdcat, so that the times compare.
void BM_CatCsv(benchmark::State& state, int table) {
    const Files& f = files();
    runEach(state, {"/bin/cat", f.csv[table].string()}, f.bytes[table], f.records[table]);
    state.counters["csv_MiB"] =
        static_cast<double>(std::filesystem::file_size(f.csv[table])) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const char* names[2] = {"numbers", "texts"};
    for (int t = 0; t < 2; ++t) {
        for (const char* format : {"csv", "json"}) {
            benchmark::RegisterBenchmark((std::string("smdcat_") + format + "/" + names[t]).c_str(),
                                         BM_Smdcat, t, format)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        benchmark::RegisterBenchmark((std::string("cat_csv/") + names[t]).c_str(), BM_CatCsv, t)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(files().dir);
    return 0;
}
