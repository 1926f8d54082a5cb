// Importing a 65535-record table into an SQLite database file against
// exporting it as CSV (and as SQL text), each through smdcat's reading and
// sinks as smdcat --sqlite and --format csv run them: the file opened and
// read through the table library, the import made, filled and committed in one transaction in a
// new database in the temporary directory, the text written to /dev/null.
// Wall-clock time, since the commit waits for the disk. After the runs the
// ratio of import time to CSV time is printed for each table shape.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/tables.h"
#include "smdcat/format_sql.h"
#include "smdcat/formats.h"
#include "smdcat/read_table.h"
#include "smdcat/sqlite_sink.h"

namespace {

using smdbench::Shape;

struct Setup {
    std::string dir;
    std::map<Shape, std::string> files;

    Setup() {
        std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                           "/smd-bench-sqlite-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir = tmpl;
        for (Shape shape : {Shape::Numbers, Shape::Mixed}) {
            const std::vector<uint8_t> bytes = smdbench::table(shape);
            const std::string path = dir + "/" + smdbench::shapeName(shape) + ".smd";
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
                std::abort();
            std::fclose(f);
            files[shape] = path;
        }
    }
    ~Setup() {
        for (const auto& [shape, path] : files) ::unlink(path.c_str());
        ::unlink((dir + "/import.db").c_str());
        ::rmdir(dir.c_str());
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// One whole read of a shape's file into a sink, as smdcat does it.
smdcat::ReadResult readInto(Shape shape, smdcat::TableSink& sink) {
    Setup& s = setup();
    smdtable* t = nullptr;
    if (smdtable_open(s.files[shape].c_str(), nullptr, &t) != SMDTABLE_OK) {
        std::fprintf(stderr, "bench_sqlite: %s\n", smdtable_errmsg(t));
        std::exit(1);
    }
    const smdcat::TablePtr table(t);
    smdcat::TableInfo info;
    info.source = s.files[shape];
    return smdcat::readTable(table.get(), sink, info, {});
}

void BM_Csv(benchmark::State& state, Shape shape) {
    std::FILE* null = std::fopen("/dev/null", "w");
    uint64_t rows = 0;
    for (auto _ : state) {
        smdcat::OutputBuffer out(null);
        auto sink = smdcat::makeSink(smdcat::Format::Csv, out, {});
        rows = readInto(shape, *sink).rows;
        out.flush();
    }
    std::fclose(null);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
    state.counters["records"] = static_cast<double>(rows);
}

void BM_SqlText(benchmark::State& state, Shape shape) {
    std::FILE* null = std::fopen("/dev/null", "w");
    uint64_t rows = 0;
    for (auto _ : state) {
        smdcat::OutputBuffer out(null);
        auto sink = smdcat::makeSqlSink(out, {}, false);
        rows = readInto(shape, *sink).rows;
        out.flush();
    }
    std::fclose(null);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
    state.counters["records"] = static_cast<double>(rows);
}

void BM_Sqlite(benchmark::State& state, Shape shape) {
    const std::string path = setup().dir + "/import.db";
    uint64_t rows = 0;
    for (auto _ : state) {
        ::unlink(path.c_str());
        std::string error;
        auto db = smdcat::SqliteDatabase::open(path, &error);
        smdcat::SqliteSink sink(*db, "t", false, false);
        rows = readInto(shape, sink).rows;
        if (!sink.commit()) {
            state.SkipWithError(sink.error().c_str());
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
    state.counters["records"] = static_cast<double>(rows);
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Single runs, or the mean of repetitions, which is reported after them.
        for (const Run& run : runs) {
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !mean)) continue;
            times_[run.run_name.str()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nSQLite import time / CSV export time (SQL text / CSV)\n");
        for (Shape shape : {Shape::Numbers, Shape::Mixed}) {
            const std::string name = smdbench::shapeName(shape);
            const auto csv = times_.find("csv/" + name + "/real_time");
            const auto sqlite = times_.find("sqlite/" + name + "/real_time");
            const auto sql = times_.find("sql_text/" + name + "/real_time");
            if (csv == times_.end() || sqlite == times_.end() || csv->second <= 0) continue;
            std::printf("  %-8s %6.2f", name.c_str(), sqlite->second / csv->second);
            if (sql != times_.end()) std::printf("  (%.2f)", sql->second / csv->second);
            std::printf("\n");
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    for (Shape shape : {Shape::Numbers, Shape::Mixed}) {
        const std::string suffix = std::string("/") + smdbench::shapeName(shape);
        benchmark::RegisterBenchmark(("csv" + suffix).c_str(), BM_Csv, shape)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("sql_text" + suffix).c_str(), BM_SqlText, shape)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("sqlite" + suffix).c_str(), BM_Sqlite, shape)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setup();  // the tables are written before any timing starts
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
