// SPDX-License-Identifier: MIT
// smdcat --postgres of table shape (a) of tables.h (65535 records of 10
// numbers) against the two-step path it replaces: smdcat --format csv into
// a file, then psql's \copy of that file into a table made just before, both
// into the same private loopback server (scripts/pg_test_server), in the
// same run. Each iteration makes the table anew (--replace; DROP and CREATE
// in the psql call), so both paths do the same work. The goal: the direct
// load takes at most 1.2 times the two-step path.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/processes.h"
#include "bench/tables.h"

extern char** environ;

namespace {

using smdbench::run;

struct Setup {
    std::filesystem::path dir;
    std::filesystem::path table, csv;
    std::string serverDir, port, bin;
    uint64_t bytes = 0;
};

Setup& setup() {
    static Setup* s = [] {
        auto* s = new Setup;
        char dirTemplate[] = "/tmp/bench_postgres.XXXXXX";
        if (mkdtemp(dirTemplate) == nullptr) std::abort();
        s->dir = dirTemplate;
        const std::vector<uint8_t> bytes = smdbench::numbersTable();
        s->table = s->dir / "numbers.smd";
        std::ofstream(s->table, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        s->bytes = bytes.size();
        s->csv = s->dir / "numbers.csv";
        const std::filesystem::path started = s->dir / "server.txt";
        if (run({SMD_SOURCE_DIR "/scripts/pg_test_server", "start", std::to_string(getpid())},
                started.c_str()) != 0) {
            std::fprintf(stderr, "bench_postgres: the server did not start\n");
            std::exit(1);
        }
        std::ifstream in(started);
        for (std::string line; std::getline(in, line);) {
            const std::string value = line.substr(line.find('=') + 1);
            if (line.rfind("dir=", 0) == 0) s->serverDir = value;
            if (line.rfind("port=", 0) == 0) s->port = value;
            if (line.rfind("bin=", 0) == 0) s->bin = value;
        }
        return s;
    }();
    return *s;
}

std::string conninfo() {
    return "host=127.0.0.1 port=" + setup().port + " user=postgres dbname=postgres";
}

void finish(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setup().bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 65535));
}

void BM_PostgresLoad(benchmark::State& state) {
    const Setup& s = setup();
    for (auto _ : state) {
        if (run({SMDCAT_PATH, "--postgres", conninfo(), "--replace", "--table", "direct",
                 s.table.string()},
                "/dev/null") != 0) {
            state.SkipWithError("smdcat --postgres failed");
            return;
        }
    }
    finish(state);
}

void BM_CsvThenCopy(benchmark::State& state) {
    const Setup& s = setup();
    std::string create = "DROP TABLE IF EXISTS twostep; CREATE TABLE twostep (";
    for (int i = 0; i < 10; ++i) {
        create += (i > 0 ? ", n" : "n") + std::to_string(i) + " double precision";
    }
    create += ')';
    const std::string copy = "\\copy twostep FROM '" + s.csv.string() + "' CSV HEADER";
    for (auto _ : state) {
        if (run({SMDCAT_PATH, "--format", "csv", s.table.string()}, s.csv.c_str()) != 0 ||
            run({s.bin + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                 s.port, "-U", "postgres", "-d", "postgres", "-c", create, "-c", copy},
                "/dev/null") != 0) {
            state.SkipWithError("the two-step path failed");
            return;
        }
    }
    finish(state);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("postgres_load/numbers", BM_PostgresLoad)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("csv_then_copy/numbers", BM_CsvThenCopy)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    run({SMD_SOURCE_DIR "/scripts/pg_test_server", "stop", setup().serverDir}, "/dev/null");
    std::filesystem::remove_all(setup().dir);
    return 0;
}
