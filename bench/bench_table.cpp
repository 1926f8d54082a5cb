// SPDX-License-Identifier: MIT
// The table library's pull reader against a push reader of the kind that
// smdcat had before it was built on the library, on the same files in one
// run: each iteration opens a table file, reads every record and adds up
// every number cell (and the length of every text cell).
//   push/SHAPE  a minimal push driver, kept here for this comparison only,
//               that does per record what smdcat's push reader did: the
//               library's own file host, header probe and code page decoder,
//               the filter and the decoder loaded once (as smdcat had them
//               for all its files), VwStreamRead pushing every record
//               through output routines that build a row of smdcat's cells
//               for a sink of smdcat's kind;
//   pull/SHAPE  libsmdtable: smdtable_open, smdtable_next and the cell
//               accessors for every cell, smdtable_close.
// After the runs the ratio pull time / push time is printed per shape (the
// goal for numbers: at most 1.1).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/tables.h"
#include "filter_library.h"
#include "header_probe.h"
#include "posix_file.h"
#include "smdcat/formats/sink.h"
#include "smdtable.h"
#include "text_decoder.h"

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
    std::unique_ptr<smdt::FilterLibrary> filter;
    std::unique_ptr<smdt::TextDecoder> decoder;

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
        filter = smdt::FilterLibrary::load(SMD_FILTER_FILE, &error);
        decoder = smdt::TextDecoder::create("cp437", &error);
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

// A sink of smdcat's kind that adds up what it is handed.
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

// The push driver: one document through the routine table, its output
// routines building each row as smdcat's push reader did (names and texts
// decoded, texts into a buffer reused from row to row, 8-byte values
// copied, columns without values null) and handing it to the sink at the
// record's end mark, which answers "go on" while the sink is ok.
class PushReader {
  public:
    PushReader(const smdt::FilterLibrary& filter, smdt::TextDecoder& decoder)
        : filter_(filter), decoder_(decoder) {}

    void read(BlockFile* file, smdcat::TableSink& sink) {
        sink_ = &sink;
        SmdProc* proc = filter_.allocProc();
        const auto address = reinterpret_cast<uintptr_t>(this);
        filter_.setUser(static_cast<uint32_t>(address),
                        static_cast<uint32_t>(uint64_t{address} >> 32), proc);
        CharStream* stream = nullptr;
        filter_.localUp(file, &stream, proc);
        filter_.setSoRtn(SO_END_MARK, reinterpret_cast<SoRtn>(&onEndMark), proc);
        filter_.setSoRtn(SO_CELL_VALUE, reinterpret_cast<SoRtn>(&onCellValue), proc);
        filter_.setSoRtn(SO_COLUMN_DESC, reinterpret_cast<SoRtn>(&onColumnDesc), proc);
        FileInfo info{};
        const int32_t opened = filter_.streamOpen(stream, &info, proc);
        if (opened == VW_OPEN_OK || opened == VW_OPEN_EMPTY) {
            filter_.streamSection(stream, proc);
            cells_.assign(columns_.size(), smdcat::Cell{});
            spans_.assign(columns_.size(), Span{});
            sink.begin(smdcat::TableInfo{}, columns_);
            if (opened == VW_OPEN_OK) {
                while (filter_.streamRead(stream, proc) == VW_READ_STOPPED && sink.ok()) {
                }
            }
            sink.end();
        }
        BlockFile* back = nullptr;
        filter_.localDown(stream, &back, proc);
        filter_.freeProc(proc);
    }

  private:
    struct Span {
        size_t offset = 0, length = 0;
    };
    static PushReader& of(uint32_t user1, uint32_t user2) {
        return *reinterpret_cast<PushReader*>(static_cast<uintptr_t>(user1) |
                                              static_cast<uintptr_t>(uint64_t{user2} << 32));
    }
    static smdcat::ColumnKind kindOf(const ColumnDesc& d) {
        if (d.cellKind == COLUMN_KIND_TEXT) return smdcat::ColumnKind::Text;
        if (d.cellKind != COLUMN_KIND_RAW8) return smdcat::ColumnKind::None;
        return d.cellSubKind == COLUMN_SUB_DATE   ? smdcat::ColumnKind::Date
               : d.cellSubKind == COLUMN_SUB_TIME ? smdcat::ColumnKind::Time
                                                  : smdcat::ColumnKind::Number;
    }
    static int32_t onColumnDesc(const ColumnDesc* desc, uint32_t user1, uint32_t user2) {
        PushReader& r = of(user1, user2);
        smdcat::Column c;
        c.name =
            r.decoder_.decode(std::string_view(desc->name, strnlen(desc->name, sizeof desc->name)));
        c.kind = kindOf(*desc);
        c.displayWidth = desc->displayWidth;
        r.columns_.push_back(std::move(c));
        return 0;
    }
    static int32_t onCellValue(const void* value, uint32_t user1, uint32_t user2) {
        PushReader& r = of(user1, user2);
        const size_t n = r.columns_.size();
        while (r.cursor_ < n && r.columns_[r.cursor_].kind == smdcat::ColumnKind::None) {
            r.cells_[r.cursor_++].type = smdcat::CellType::Null;
        }
        if (r.cursor_ >= n) return 0;
        smdcat::Cell& c = r.cells_[r.cursor_];
        if (value == nullptr) {
            c.type = smdcat::CellType::Null;
        } else if (r.columns_[r.cursor_].kind == smdcat::ColumnKind::Text) {
            const char* text = static_cast<const char*>(value);
            const size_t offset = r.text_.size();
            r.decoder_.decode(std::string_view(text, std::strlen(text)), r.text_);
            c.type = smdcat::CellType::Text;
            r.spans_[r.cursor_] = {offset, r.text_.size() - offset};
        } else {
            c.type = smdcat::CellType::Raw8;
            std::memcpy(c.raw.data(), value, c.raw.size());
        }
        ++r.cursor_;
        return 0;
    }
    static int32_t onEndMark(uint32_t kind, uint32_t, uint32_t user1, uint32_t user2) {
        PushReader& r = of(user1, user2);
        if (kind != EM_RECORD_END) return EM_ANSWER_GO_ON;
        for (; r.cursor_ < r.cells_.size(); ++r.cursor_)
            r.cells_[r.cursor_].type = smdcat::CellType::Null;
        for (size_t i = 0; i < r.cells_.size(); ++i) {
            if (r.cells_[i].type == smdcat::CellType::Text) {
                r.cells_[i].text =
                    std::string_view(r.text_.data() + r.spans_[i].offset, r.spans_[i].length);
            }
        }
        r.sink_->row(r.cells_);
        r.cursor_ = 0;
        r.text_.clear();
        return r.sink_->ok() ? EM_ANSWER_GO_ON : EM_ANSWER_STOP;
    }

    const smdt::FilterLibrary& filter_;
    smdt::TextDecoder& decoder_;
    smdcat::TableSink* sink_ = nullptr;
    std::vector<smdcat::Column> columns_;
    std::vector<smdcat::Cell> cells_;
    std::vector<Span> spans_;
    size_t cursor_ = 0;
    smdt::ByteBuffer text_;
};

Sum readPush(Shape shape) {
    Setup& s = setup();
    Sum sum;
    std::string error;
    smdt::PosixFile* file = smdt::PosixFile::openPath(s.files[shape].c_str(), &error);
    if (file == nullptr) std::abort();
    smdt::FileBytes bytes(file->handle(), [](BlockFile*) { return std::string(); });
    const smdt::Probe probe = smdt::probeHeader(bytes, static_cast<uint64_t>(file->size()));
    SummingSink sink(sum);
    if (probe.problemCode == SMDTABLE_OK)
        PushReader(*s.filter, *s.decoder).read(file->handle(), sink);
    file->close();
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
