// SPDX-License-Identifier: MIT
// smdcat --postgres against the floors of the same load by psql, all into one
// private loopback server (scripts/pg_test_server) in one run:
//
// - load/SHAPE/binary and load/SHAPE/text: smdcat --postgres --replace of
//   the shapes of tables.h (numbers, mixed, texts) with each --copy-format;
//   psql_binary/SHAPE: psql's DROP, CREATE and \copy ... (FORMAT binary) of
//   the same rows from a file (the load alone; the goal: load/SHAPE/binary
//   at most 1.15 times it for numbers and mixed); sql_pipe/texts: smdcat
//   --format sql --dialect postgresql | psql (the goal: load/texts/binary at
//   most 1.0 times it); csv_then_copy/numbers: smdcat --format csv into a
//   file, then psql's \copy of it (the two-step path).
// - files/smdcat_j1, files/smdcat: smdcat --postgres over 200 files of 100
//   records (-j 1, and the default -j); files/psql_script: one psql script
//   of BEGIN, CREATE TABLE, \copy (binary) and COMMIT per file (the goal:
//   files/smdcat_j1 at most 1.1 times it). Each round starts from an empty
//   schema, made outside the timing.
//
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// and compare the medians; at the end the ratios of the goals are printed.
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
using smdbench::Shape;
using smdbench::writeFile;

constexpr int kManyFiles = 200;
constexpr uint32_t kRecordsPerFile = 100;

struct Setup {
    std::filesystem::path dir;
    std::map<Shape, std::filesystem::path> tables, binaries;
    std::map<Shape, uint64_t> bytes, records;
    std::vector<std::string> files;  // the many small ones
    std::filesystem::path script;    // psql's load of them
    std::filesystem::path csv;
    smdbench::PgServer server;
};

Setup* made = nullptr;  // set before it is filled, for the helpers below

Setup& setup();

std::string conninfo() { return made->server.conninfo(); }

std::vector<std::string> psqlArgs() { return made->server.psqlArgs(); }

int psql(const std::vector<std::string>& more) {
    std::vector<std::string> args = psqlArgs();
    args.insert(args.end(), more.begin(), more.end());
    return run(args, "/dev/null", "/dev/null");
}

void fail(const char* what) { smdbench::fail("bench_postgres", what); }

Setup& setup() {
    static Setup* s = [] {
        auto* s = made = new Setup;
        s->dir = smdbench::temporaryDirectory("bench_postgres");
        s->server = smdbench::startPgServer(s->dir, "bench_postgres");
        // Each shape loaded once into the schema tmpl, whose tables give
        // psql its columns (CREATE TABLE ... LIKE) and its binary files.
        if (psql({"-c", "CREATE SCHEMA tmpl"}) != 0) fail("psql failed");
        const std::string intoTmpl = conninfo() + " options='-c search_path=tmpl'";
        for (const Shape shape : {Shape::Numbers, Shape::Mixed, Shape::Texts}) {
            const std::string name = smdbench::shapeName(shape);
            const std::vector<uint8_t> bytes = smdbench::table(shape);
            s->tables[shape] = s->dir / (name + ".smd");
            s->binaries[shape] = s->dir / (name + ".bin");
            writeFile(s->tables[shape], bytes);
            s->bytes[shape] = bytes.size();
            s->records[shape] = shape == Shape::Texts ? 20000 : 65535;
            if (run({SMDCAT_PATH, "--postgres", intoTmpl, s->tables[shape].string()},
                    "/dev/null") != 0 ||
                psql({"-c", "\\copy tmpl." + name + " TO '" + s->binaries[shape].string() +
                                "' (FORMAT binary)"}) != 0) {
                fail("the shapes did not load");
            }
        }
        s->csv = s->dir / "numbers.csv";
        std::ofstream script(s->script = s->dir / "files.sql");
        std::string copyOut;
        for (int i = 0; i < kManyFiles; ++i) {
            const std::string name = "f" + std::to_string(i);
            s->files.push_back((s->dir / (name + ".smd")).string());
            writeFile(s->files.back(), smdbench::numbersTable(kRecordsPerFile));
            const std::string binary = (s->dir / (name + ".bin")).string();
            copyOut += "\\copy tmpl." + name + " TO '" + binary + "' (FORMAT binary)\n";
            script << "BEGIN;\nCREATE TABLE " << name << " (LIKE tmpl." << name << ");\n\\copy "
                   << name << " FROM '" << binary << "' (FORMAT binary)\nCOMMIT;\n";
        }
        std::vector<std::string> all{SMDCAT_PATH, "--postgres", intoTmpl};
        all.insert(all.end(), s->files.begin(), s->files.end());
        std::ofstream(s->dir / "out.sql") << copyOut;
        if (run(all, "/dev/null") != 0 || psql({"-f", (s->dir / "out.sql").string()}) != 0) {
            fail("the small files did not load");
        }
        return s;
    }();
    return *s;
}

void count(benchmark::State& state, Shape shape) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setup().bytes[shape]));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * setup().records[shape]));
}

void BM_Load(benchmark::State& state, Shape shape, const char* format) {
    const Setup& s = setup();
    for (auto _ : state) {
        if (run({SMDCAT_PATH, "--postgres", conninfo(), "--copy-format", format, "--replace",
                 "--table", "direct", s.tables.at(shape).string()},
                "/dev/null") != 0) {
            state.SkipWithError("smdcat --postgres failed");
            return;
        }
    }
    count(state, shape);
}

void BM_PsqlBinary(benchmark::State& state, Shape shape) {
    const Setup& s = setup();
    const std::string name = smdbench::shapeName(shape);
    const std::string create =
        "DROP TABLE IF EXISTS floor; CREATE TABLE floor (LIKE tmpl." + name + ")";
    const std::string copy =
        "\\copy floor FROM '" + s.binaries.at(shape).string() + "' (FORMAT binary)";
    for (auto _ : state) {
        if (psql({"-c", create, "-c", copy}) != 0) {
            state.SkipWithError("psql failed");
            return;
        }
    }
    count(state, shape);
}

void BM_SqlPipe(benchmark::State& state, Shape shape) {
    const Setup& s = setup();
    std::string line = std::string(SMDCAT_PATH) +
                       " --format sql --dialect postgresql --replace --table piped '" +
                       s.tables.at(shape).string() + "' |";
    for (const std::string& a : psqlArgs()) line += " '" + a + "'";
    for (auto _ : state) {
        if (run({"/bin/sh", "-c", line}, "/dev/null") != 0) {
            state.SkipWithError("the pipe failed");
            return;
        }
    }
    count(state, shape);
}

void BM_CsvThenCopy(benchmark::State& state) {
    const Setup& s = setup();
    const std::string create =
        "DROP TABLE IF EXISTS twostep; CREATE TABLE twostep (LIKE tmpl.numbers)";
    const std::string copy = "\\copy twostep FROM '" + s.csv.string() + "' CSV HEADER";
    for (auto _ : state) {
        if (run({SMDCAT_PATH, "--format", "csv", s.tables.at(Shape::Numbers).string()},
                s.csv.c_str()) != 0 ||
            psql({"-c", create, "-c", copy}) != 0) {
            state.SkipWithError("the two-step path failed");
            return;
        }
    }
    count(state, Shape::Numbers);
}

// jobs: empty for smdcat's default.
void BM_ManyFiles(benchmark::State& state, const char* jobs) {
    const Setup& s = setup();
    std::vector<std::string> args{SMDCAT_PATH, "--postgres", conninfo()};
    if (*jobs != '\0') args.insert(args.end(), {"-j", jobs});
    args.insert(args.end(), s.files.begin(), s.files.end());
    for (auto _ : state) {
        state.PauseTiming();
        psql({"-c", "DROP SCHEMA public CASCADE; CREATE SCHEMA public"});
        state.ResumeTiming();
        if (run(args, "/dev/null") != 0) {
            state.SkipWithError("smdcat --postgres failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kManyFiles));
}

void BM_ManyFilesScript(benchmark::State& state) {
    const Setup& s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        psql({"-c", "DROP SCHEMA public CASCADE; CREATE SCHEMA public"});
        state.ResumeTiming();
        if (psql({"-f", s.script.string()}) != 0) {
            state.SkipWithError("psql failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kManyFiles));
}

}  // namespace

int main(int argc, char** argv) {
    const auto add = [](const std::string& name, auto&& fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    for (const Shape shape : {Shape::Numbers, Shape::Mixed, Shape::Texts}) {
        const std::string name = smdbench::shapeName(shape);
        for (const char* format : {"binary", "text"}) {
            add("load/" + name + "/" + format,
                [shape, format](benchmark::State& st) { BM_Load(st, shape, format); });
        }
        if (shape != Shape::Texts) {
            add("psql_binary/" + name, [shape](benchmark::State& st) { BM_PsqlBinary(st, shape); });
        }
    }
    add("sql_pipe/texts", [](benchmark::State& st) { BM_SqlPipe(st, Shape::Texts); });
    add("csv_then_copy/numbers", BM_CsvThenCopy);
    add("files/smdcat_j1", [](benchmark::State& st) { BM_ManyFiles(st, "1"); });
    add("files/smdcat", [](benchmark::State& st) { BM_ManyFiles(st, ""); });
    add("files/psql_script", BM_ManyFilesScript);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setup();
    smdbench::GoalRatios reporter({{"load/numbers/binary", "psql_binary/numbers", "at most 1.15"},
                                   {"load/mixed/binary", "psql_binary/mixed", "at most 1.15"},
                                   {"load/texts/binary", "sql_pipe/texts", "at most 1.0"},
                                   {"load/numbers/text", "load/numbers/binary", ""},
                                   {"load/mixed/text", "load/mixed/binary", ""},
                                   {"load/texts/text", "load/texts/binary", ""},
                                   {"load/numbers/binary", "csv_then_copy/numbers", "at most 1.2"},
                                   {"files/smdcat_j1", "files/psql_script", "at most 1.1"},
                                   {"files/smdcat", "files/psql_script", ""}},
                                  22, 2);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    setup().server.stop();
    std::filesystem::remove_all(setup().dir);
    return 0;
}
