// Importing a 65535-record table into an SQLite database file against
// exporting it as CSV (and as SQL text), each through smdcat's reader and
// sinks as smdcat --sqlite and --format csv run them: the file read through
// the filter, the import made, filled and committed in one transaction in a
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
#include "smdcat/document_reader.h"
#include "smdcat/format_sql.h"
#include "smdcat/formats.h"
#include "smdcat/header_probe.h"
#include "smdcat/loader.h"
#include "smdcat/posix_block_file.h"
#include "smdcat/sqlite_sink.h"
#include "smdcat/values.h"

#ifndef SMD_FILTER_FILE
#define SMD_FILTER_FILE "libsmdfilter.so"
#endif

namespace {

using smdbench::Shape;

struct Setup {
    std::string dir;
    std::map<Shape, std::string> files;
    std::unique_ptr<smdcat::Filter> filter;
    std::unique_ptr<smdcat::values::TextDecoder> decoder;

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
        std::string error;
        filter = smdcat::Filter::load(SMD_FILTER_FILE, &error);
        decoder = smdcat::values::TextDecoder::create("cp437", &error);
        if (!filter || !decoder) {
            std::fprintf(stderr, "bench_sqlite: %s\n", error.c_str());
            std::exit(1);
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
    std::string error;
    smdcat::BlockFilePtr file(smdcat::PosixBlockFile::openPath(s.files[shape].c_str(), &error));
    const smdcat::Probe probe = smdcat::probeHeader(*file);
    smdcat::DocumentReader reader(*s.filter, *s.decoder);
    smdcat::TableInfo info;
    info.source = s.files[shape];
    return reader.read(file->handle(), probe.facts.descriptors, sink, info, {});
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
