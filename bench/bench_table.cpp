// The table library's pull reader against smdcat's push reader, on the same
// files in one run: each iteration opens a table file, reads every record
// and adds up every number cell (and the length of every text cell).
//   push/SHAPE  host/document_reader: the probe and one read into a sink,
//               with the filter and the decoder loaded once, as smdcat has
//               them for all its files;
//   pull/SHAPE  libsmdtable: smdtable_open, smdtable_next and the cell
//               accessors for every cell, smdtable_close.
// After the runs the ratio pull time / push time is printed per shape (the
// goal for numbers: at most 1.1).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "bench/tables.h"
#include "smdcat/document_reader.h"
#include "smdcat/header_probe.h"
#include "smdcat/loader.h"
#include "smdcat/posix_block_file.h"
#include "smdcat/values.h"
#include "smdtable.h"

namespace {

using smdbench::Shape;
constexpr Shape kShapes[] = {Shape::Numbers, Shape::Texts, Shape::Mixed};

struct Sum {
    double numbers = 0;
    uint64_t textBytes = 0, cells = 0, rows = 0;
};

struct Setup {
    std::string dir;
    std::map<Shape, std::string> files;
    std::unique_ptr<smdcat::Filter> filter;
    std::unique_ptr<smdcat::values::TextDecoder> decoder;

    Setup() {
        std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                           "/smd-bench-table-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir = tmpl;
        for (Shape shape : kShapes) {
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
            std::fprintf(stderr, "bench_table: %s\n", error.c_str());
            std::exit(1);
        }
    }
    ~Setup() {
        for (const auto& [shape, path] : files) ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

class SummingSink final : public smdcat::TableSink {
  public:
    explicit SummingSink(Sum& sum) : sum_(sum) {}
    void begin(const smdcat::TableInfo&, std::span<const smdcat::Column>) override {}
    void row(std::span<const smdcat::Cell> cells) override {
        for (const smdcat::Cell& c : cells) {
            if (c.type == smdcat::CellType::Raw8) {
                sum_.numbers += c.number();
                ++sum_.cells;
            } else if (c.type == smdcat::CellType::Text) {
                sum_.textBytes += c.text.size();
                ++sum_.cells;
            }
        }
        ++sum_.rows;
    }
    void end() override {}

  private:
    Sum& sum_;
};

Sum readPush(Shape shape) {
    Setup& s = setup();
    Sum sum;
    std::string error;
    smdcat::BlockFilePtr file(smdcat::PosixBlockFile::openPath(s.files[shape].c_str(), &error));
    const smdcat::Probe probe = smdcat::probeHeader(*file);
    smdcat::DocumentReader reader(*s.filter, *s.decoder);
    SummingSink sink(sum);
    smdcat::TableInfo info;
    reader.read(file->handle(), probe.facts.descriptors, sink, info, {});
    return sum;
}

Sum readPull(Shape shape) {
    Sum sum;
    smdtable* t = nullptr;
    if (smdtable_open(setup().files[shape].c_str(), nullptr, &t) != SMDTABLE_OK) {
        std::fprintf(stderr, "bench_table: %s\n", smdtable_errmsg(t));
        std::exit(1);
    }
    const int n = smdtable_column_count(t);
    while (smdtable_next(t) == SMDTABLE_ROW) {
        for (int i = 0; i < n; ++i) {
            switch (smdtable_cell_type(t, i)) {
                case SMDTABLE_CELL_NULL:
                    break;
                case SMDTABLE_CELL_TEXT: {
                    size_t len = 0;
                    smdtable_cell_text(t, i, &len);
                    sum.textBytes += len;
                    ++sum.cells;
                    break;
                }
                default:
                    sum.numbers += smdtable_cell_number(t, i);
                    ++sum.cells;
                    break;
            }
        }
        ++sum.rows;
    }
    smdtable_close(t);
    return sum;
}

bool same(const Sum& a, const Sum& b) {
    return a.numbers == b.numbers && a.textBytes == b.textBytes && a.cells == b.cells &&
           a.rows == b.rows;
}

void BM_Read(benchmark::State& state, Shape shape, Sum (*read)(Shape)) {
    static std::map<Shape, Sum> expected;
    if (expected.count(shape) == 0) expected[shape] = readPush(shape);
    Sum sum;
    for (auto _ : state) {
        sum = read(shape);
        benchmark::DoNotOptimize(sum);
    }
    if (!same(sum, expected[shape])) {
        state.SkipWithError("the readers disagree");
        return;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sum.rows));
    state.counters["records"] = static_cast<double>(sum.rows);
    state.counters["cells"] = static_cast<double>(sum.cells);
}

// The usual console report and, at the end, pull time / push time per shape.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the benchmark.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration && medians_.count(run.run_name.str()) == 0)
                times_[run.run_name.str()] = run.GetAdjustedCPUTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times_[run.run_name.str()] = run.GetAdjustedCPUTime();
                medians_.insert(run.run_name.str());
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\npull time / push time (goal for numbers: at most 1.1), %u cores\n",
                    std::thread::hardware_concurrency());
        for (Shape shape : kShapes) {
            const std::string suffix = std::string("/") + smdbench::shapeName(shape);
            auto pull = times_.find("pull" + suffix);
            auto push = times_.find("push" + suffix);
            if (pull == times_.end() || push == times_.end() || push->second <= 0) continue;
            std::printf("  %-8s push %7.3f ms  pull %7.3f ms  ratio %5.3f\n",
                        smdbench::shapeName(shape), push->second, pull->second,
                        pull->second / push->second);
        }
    }

  private:
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    for (Shape shape : kShapes) {
        const std::string suffix = std::string("/") + smdbench::shapeName(shape);
        benchmark::RegisterBenchmark(("push" + suffix).c_str(), BM_Read, shape, &readPush)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("pull" + suffix).c_str(), BM_Read, shape, &readPull)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
