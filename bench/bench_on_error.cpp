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

#include "bench/pg_server.h"
#include "bench/processes.h"
#include "bench/tables.h"

extern char** environ;

namespace {

using smdbench::run;
using smdbench::writeFile;

constexpr uint32_t kRecords = 65535;

struct Setup {
    std::filesystem::path dir, clean, oneBad;
    smdbench::PgServer server;
};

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
        s->dir = smdbench::temporaryDirectory("bench_on_error");
        writeFile(s->clean = s->dir / "clean.smd", numbers(false));
        writeFile(s->oneBad = s->dir / "one_bad.smd", numbers(true));
        s->server = smdbench::startPgServer(s->dir, "bench_on_error");
        return s;
    }();
    return *s;
}

bool freshTable() {
    std::string sql = "DROP TABLE IF EXISTS t; CREATE TABLE t (";
    for (int i = 0; i < 10; ++i) sql += (i > 0 ? ", n" : "n") + std::to_string(i) + " float8";
    sql += ", CHECK (n0 >= 0))";
    std::vector<std::string> args = setup().server.psqlArgs();
    args.insert(args.end(), {"-c", sql});
    return run(args, "/dev/null", "/dev/null") == 0;
}

void load(benchmark::State& state, const std::filesystem::path& file, bool rows) {
    std::vector<std::string> args{SMDCAT_PATH,  "--postgres", setup().server.conninfo(),
                                  "--table",    "t",          "--append",
                                  "--no-ledger"};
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
    smdbench::GoalRatios reporter({{"rows/clean", "plain/clean", "at most 1.05"},
                                   {"rows/one_bad", "plain/clean", "at most 1.3"}},
                                  14, 3);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    setup().server.stop();
    std::filesystem::remove_all(setup().dir);
    return 0;
}
