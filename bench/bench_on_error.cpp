// SPDX-License-Identifier: MIT
// smdcat --postgres --on-error rows against the plain load, into a table of
// shape (a) of tables.h (65535 records of 10 DOUBLE PRECISION columns) with
// a CHECK, on the private loopback server (scripts/pg_test_server):
//
// - plain/clean: --append of a file that the table takes whole;
// - rows/clean: the same with --on-error rows (the goal: at most 1.05 times
//   plain/clean);
// - rows/one_bad: --on-error rows of the same rows but one in the middle,
//   which the CHECK refuses (the goal: at most 1.3 times plain/clean).
//
// Each iteration makes the table anew first, outside the timing; the ledger
// is off (--no-ledger), so that each load is the same. Run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true and
// compare the medians; at the end the ratios of the goals are printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/processes.h"
#include "bench/tables.h"

extern char** environ;

namespace {

using smdbench::run;

constexpr uint32_t kRecords = 65535;

struct Setup {
    std::filesystem::path dir, clean, oneBad;
    std::string serverDir, port, bin;
};

void fail(const char* what) {
    std::fprintf(stderr, "bench_on_error: %s\n", what);
    std::exit(1);
}

void write(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Shape (a), with one record in the middle whose n0 is -1 when bad.
std::vector<uint8_t> numbers(bool bad) {
    using smdtest::Cell;
    smdtest::SmdWriter w;
    for (int i = 0; i < 10; ++i) w.column("n" + std::to_string(i), i % 2 == 0 ? 3 : 4, 8);
    smdbench::Lcg rng(1);
    for (uint32_t r = 0; r < kRecords; ++r) {
        std::vector<Cell> cells;
        for (int i = 0; i < 10; ++i) {
            if (rng.below(16) == 0) {
                cells.push_back(Cell::null());
            } else {
                cells.push_back(Cell::number(static_cast<double>(rng.next()) / 100.0));
            }
        }
        if (bad && r == kRecords / 2) cells[0] = Cell::number(-1);
        w.record(std::move(cells));
    }
    return w.build();
}

Setup& setup() {
    static Setup* s = [] {
        auto* s = new Setup;
        char dirTemplate[] = "/tmp/bench_on_error.XXXXXX";
        if (mkdtemp(dirTemplate) == nullptr) std::abort();
        s->dir = dirTemplate;
        write(s->clean = s->dir / "clean.smd", numbers(false));
        write(s->oneBad = s->dir / "one_bad.smd", numbers(true));
        const std::filesystem::path started = s->dir / "server.txt";
        if (run({SMD_SOURCE_DIR "/scripts/pg_test_server", "start", std::to_string(getpid())},
                started.c_str()) != 0) {
            fail("the server did not start");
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

bool freshTable() {
    const Setup& s = setup();
    std::string sql = "DROP TABLE IF EXISTS t; CREATE TABLE t (";
    for (int i = 0; i < 10; ++i) sql += (i > 0 ? ", n" : "n") + std::to_string(i) + " float8";
    sql += ", CHECK (n0 >= 0))";
    return run({s.bin + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                s.port, "-U", "postgres", "-d", "postgres", "-c", sql},
               "/dev/null", "/dev/null") == 0;
}

void load(benchmark::State& state, const std::filesystem::path& file, bool rows) {
    std::vector<std::string> args{SMDCAT_PATH, "--postgres", conninfo(),   "--table",
                                  "t",         "--append",   "--no-ledger"};
    if (rows) args.insert(args.end(), {"--on-error", "rows"});
    args.push_back(file.string());
    for (auto _ : state) {
        state.PauseTiming();
        if (!freshTable()) {
            state.SkipWithError("cannot make the table");
            return;
        }
        state.ResumeTiming();
        // A row set aside makes the status 1.
        const int status = run(args, "/dev/null", "/dev/null");
        if (status != 0 && !(rows && status == 1)) {
            state.SkipWithError("smdcat --postgres failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}

// The medians (or the only runs) of each benchmark, and the goals' ratios.
class Ratios : public benchmark::ConsoleReporter {
  public:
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
        const auto ratio = [&](const char* a, const char* b, const char* goal) {
            if (seconds_.count(a) == 0 || seconds_.count(b) == 0) return;
            std::printf("%-14s / %-14s %.3f (goal: %s)\n", a, b, seconds_[a] / seconds_[b], goal);
        };
        ratio("rows/clean", "plain/clean", "at most 1.05");
        ratio("rows/one_bad", "plain/clean", "at most 1.3");
    }

  private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    const auto add = [](const char* name, auto&& fn) {
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    add("plain/clean", [](benchmark::State& s) { load(s, setup().clean, false); });
    add("rows/clean", [](benchmark::State& s) { load(s, setup().clean, true); });
    add("rows/one_bad", [](benchmark::State& s) { load(s, setup().oneBad, true); });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setup();
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    run({SMD_SOURCE_DIR "/scripts/pg_test_server", "stop", setup().serverDir}, "/dev/null");
    std::filesystem::remove_all(setup().dir);
    return 0;
}
