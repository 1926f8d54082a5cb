// SPDX-License-Identifier: MIT
// Whole-document reads through the filter's routine table, against a
// baseline that reads the same bytes through the same BlockFile in 2048-byte
// Reads and touches every byte once, a word at a time. After the runs the
// ratio of the filter's time to the baseline's is printed for each table
// shape.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "bench/counting_host.h"
#include "bench/tables.h"

namespace {

using smdbench::Shape;

const std::vector<uint8_t>& tableBytes(Shape shape) {
    static std::map<Shape, std::vector<uint8_t>> tables;
    auto found = tables.find(shape);
    if (found == tables.end()) found = tables.emplace(shape, smdbench::table(shape)).first;
    return found->second;
}

// What the filter delivers for a shape, counted once outside the timing.
const smdbench::Tally& expectedTally(Shape shape) {
    static std::map<Shape, smdbench::Tally> tallies;
    auto found = tallies.find(shape);
    if (found == tallies.end()) {
        const auto& bytes = tableBytes(shape);
        smdbench::TableFile file(bytes);
        smdbench::Tally tally;
        smdbench::readDocument(smdbench::Routines(), file.handle(), tally);
        found = tallies.emplace(shape, tally).first;
    }
    return found->second;
}

void setCounters(benchmark::State& state, Shape shape) {
    const auto& bytes = tableBytes(shape);
    const auto& tally = expectedTally(shape);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tally.records));
    state.counters["records"] = static_cast<double>(tally.records);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

void BM_Filter(benchmark::State& state, Shape shape) {
    const auto& bytes = tableBytes(shape);
    const smdbench::Routines routines;
    const auto& expected = expectedTally(shape);
    for (auto _ : state) {
        smdbench::TableFile file(bytes);
        smdbench::Tally tally;
        smdbench::readDocument(routines, file.handle(), tally);
        benchmark::DoNotOptimize(tally.textBytes);
        if (tally.records != expected.records || tally.cells != expected.cells) {
            state.SkipWithError("the filter delivered a different document");
            break;
        }
    }
    state.counters["cells"] = static_cast<double>(expected.cells);
    setCounters(state, shape);
}

// Adds the n bytes at buf to sum a word at a time: every byte is touched
// once, at the speed of the memory rather than of a loop over bytes.
uint64_t addWords(const uint8_t* buf, uint32_t n, uint64_t sum) {
    uint32_t i = 0;
    for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, buf + i, sizeof word);
        sum += word;
    }
    for (; i < n; ++i) sum += buf[i];
    return sum;
}

// The floor: every byte of the file comes through the BlockFile's Read in
// 2048-byte pieces, as the stream's refills fetch it, and is added to a sum
// a word at a time.
void BM_Baseline(benchmark::State& state, Shape shape) {
    const auto& bytes = tableBytes(shape);
    uint8_t buf[2048];
    for (auto _ : state) {
        smdbench::TableFile file(bytes);
        BlockFile* handle = file.handle();
        uint64_t sum = 0;
        for (;;) {
            uint32_t got = 0;
            if (handle->read(handle, buf, sizeof buf, &got) != 0 || got == 0) break;
            benchmark::DoNotOptimize(buf);
            sum = addWords(buf, got, sum);
        }
        benchmark::DoNotOptimize(sum);
    }
    setCounters(state, shape);
}

// Prints the usual console report and, at the end, filter time / baseline
// time for each shape.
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
        std::printf("\nfilter time / baseline time (goal: at most 2.2), %u cores\n",
                    std::thread::hardware_concurrency());
        for (Shape shape : {Shape::Numbers, Shape::Texts, Shape::Mixed}) {
            std::string suffix = std::string("/") + smdbench::shapeName(shape);
            auto filter = times_.find("filter" + suffix);
            auto base = times_.find("baseline" + suffix);
            if (filter == times_.end() || base == times_.end() || base->second <= 0) continue;
            std::printf("  %-8s %6.2f\n", smdbench::shapeName(shape),
                        filter->second / base->second);
        }
    }

  private:
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    for (Shape shape : {Shape::Numbers, Shape::Texts, Shape::Mixed}) {
        std::string suffix = std::string("/") + smdbench::shapeName(shape);
        benchmark::RegisterBenchmark(("filter" + suffix).c_str(), BM_Filter, shape)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("baseline" + suffix).c_str(), BM_Baseline, shape)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
