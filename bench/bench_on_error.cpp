// SPDX-License-Identifier: MIT
// smdcat --postgres --on-error rows against the plain load, into a table of
// 10 DOUBLE PRECISION columns with a CHECK, on the private loopback server
// (scripts/pg_test_server): 65535 records that the table all takes, and the
// same with 1 record that it refuses. Each iteration empties the table first
// (in the psql call, untimed). The goals: --on-error rows costs at most 1.05
// times the plain load without a refused row, at most 1.3 times with one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/processes.h"
#include "bench/tables.h"

namespace {

using smdbench::run;

struct Setup {
    std::filesystem::path dir, clean, oneBad;
    std::string serverDir, port, bin;
};

// Shape (a) of tables.h; with bad, record 32768 has n0 = -1, which the
// table's CHECK refuses.
void writeNumbers(const std::filesystem::path& path, bool bad) {
    using smdtest::Cell;
    smdtest::SmdWriter w;
    for (int i = 0; i < 10; ++i) w.column("n" + std::to_string(i), i % 2 == 0 ? 3 : 4, 8);
    smdbench::Lcg rng(1);
    for (uint32_t r = 0; r < 65535; ++r) {
        std::vector<Cell> cells;
        for (int i = 0; i < 10; ++i) {
            if (rng.below(16) == 0) {
                cells.push_back(Cell::null());
            } else {
                cells.push_back(Cell::number(static_cast<double>(rng.next()) / 100.0 + 0.5));
            }
        }
        if (bad && r == 32767) cells[0] = Cell::number(-1);
        w.record(std::move(cells));
    }
    const std::vector<uint8_t> bytes = w.build();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Setup& setup() {
    static Setup* s = [] {
        auto* s = new Setup;
        char dirTemplate[] = "/tmp/bench_on_error.XXXXXX";
        if (mkdtemp(dirTemplate) == nullptr) std::abort();
        s->dir = dirTemplate;
        s->clean = s->dir / "numbers.smd";
        s->oneBad = s->dir / "one_bad.smd";
        writeNumbers(s->clean, false);
        writeNumbers(s->oneBad, true);
        const std::filesystem::path started = s->dir / "server.txt";
        if (run({SMD_SOURCE_DIR "/scripts/pg_test_server", "start", std::to_string(getpid())},
                started.c_str()) != 0) {
            std::fprintf(stderr, "bench_on_error: the server did not start\n");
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

bool psql(const std::string& sql) {
    const Setup& s = setup();
    return run({s.bin + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                s.port, "-U", "postgres", "-d", "postgres", "-c", sql},
               "/dev/null") == 0;
}

// The table of the load, made anew empty.
bool freshTable() {
    std::string create = "DROP TABLE IF EXISTS t; CREATE TABLE t (";
    for (int i = 0; i < 10; ++i) {
        create += (i > 0 ? ", n" : "n") + std::to_string(i) + " double precision";
    }
    return psql(create + ", CHECK (n0 >= 0))");
}

void load(benchmark::State& state, const std::filesystem::path& file, bool rows) {
    for (auto _ : state) {
        state.PauseTiming();
        if (!freshTable()) {
            state.SkipWithError("cannot make the table");
            return;
        }
        state.ResumeTiming();
        std::vector<std::string> args{SMDCAT_PATH, "--postgres", conninfo(),   "--table",
                                      "t",         "--append",   file.string()};
        if (rows) args.insert(args.end(), {"--on-error", "rows"});
        // A refused row makes the status 1.
        const int status = run(args, "/dev/null");
        if (status != 0 && !(rows && status == 1)) {
            state.SkipWithError("smdcat --postgres failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 65535));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("plain_load/clean",
                                 [](benchmark::State& s) { load(s, setup().clean, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("on_error_rows/clean",
                                 [](benchmark::State& s) { load(s, setup().clean, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("on_error_rows/one_bad_in_65535",
                                 [](benchmark::State& s) { load(s, setup().oneBad, true); })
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
