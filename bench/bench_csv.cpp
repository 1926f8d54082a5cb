// SPDX-License-Identifier: MIT
// smdcat's CSV writer on the texts shape of tables.h (20000 records of 20
// texts), against the writer it had before, which the benchmark keeps for
// this comparison: it looked at every byte of a text for one that needs
// quotes, then copied the text (and, quoted, looked again for the quotes to
// double). Each is run on the rows held in memory (the writer alone) and on
// the file read through the table library as smdcat reads it, output to
// /dev/null. At the end it prints the current writer's time / the earlier
// one's for both.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/tables.h"
#include "smdcat/formats/formats.h"
#include "smdcat/formats/values.h"
#include "smdcat/run/read_table.h"

namespace {

using smdbench::Shape;

// The writer as it was: a first pass for a byte that needs quotes, then the
// copy. Nulls and empty texts are both empty fields.
class EarlierCsvSink final : public smdcat::TableSink {
  public:
    explicit EarlierCsvSink(smdcat::OutputBuffer& out) : out_(out) {}
    void begin(const smdcat::TableInfo& info, std::span<const smdcat::Column> columns) override {
        kinds_.clear();
        for (const smdcat::Column& c : columns) kinds_.push_back(c.kind);
        origin_ = info.dateOrigin;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) out_.put(',');
            field(columns[i].name);
        }
        out_.put('\n');
    }
    void row(std::span<const smdcat::Cell> cells) override {
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out_.put(',');
            const smdcat::Cell& c = cells[i];
            if (c.type == smdcat::CellType::Raw8) {
                smdcat::values::RawText how;
                char* p = out_.reserve(smdcat::values::kMaxValueChars);
                out_.commit(smdcat::values::formatRawCell(c, kinds_[i], origin_, false, p, &how));
            } else {
                field(c.type == smdcat::CellType::Text ? c.text : std::string_view());
            }
        }
        out_.put('\n');
    }
    void end() override {}

  private:
    static constexpr std::array<bool, 256> kSpecial = [] {
        std::array<bool, 256> t{};
        t[','] = t['"'] = t['\r'] = t['\n'] = true;
        return t;
    }();

    void field(std::string_view s) {
        bool quote = false;
        for (const char c : s) {
            if (kSpecial[static_cast<unsigned char>(c)]) {
                quote = true;
                break;
            }
        }
        if (!quote) {
            out_.write(s);
            return;
        }
        out_.put('"');
        for (size_t q; (q = s.find('"')) != std::string_view::npos; s.remove_prefix(q + 1)) {
            out_.write(s.substr(0, q + 1));
            out_.put('"');
        }
        out_.write(s);
        out_.put('"');
    }

    smdcat::OutputBuffer& out_;
    std::vector<smdcat::ColumnKind> kinds_;
    uint32_t origin_ = 0;
};

// The texts table as a file, and its rows as the table library delivers them.
struct Setup {
    std::string dir;
    std::string path;
    std::vector<smdcat::Column> columns;
    std::vector<std::string> texts;               // every text cell, in order
    std::vector<std::vector<smdcat::Cell>> rows;  // views into texts

    Setup() {
        std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                           "/smd-bench-csv-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir = tmpl;
        path = dir + "/texts.smd";
        const std::vector<uint8_t> bytes = smdbench::table(Shape::Texts);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
            std::abort();
        std::fclose(f);
        Keeper keeper(*this);
        read(keeper);
        size_t next = 0;
        for (auto& row : rows) {
            for (smdcat::Cell& c : row) {
                if (c.type == smdcat::CellType::Text) c.text = texts[next++];
            }
        }
    }
    ~Setup() {
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }

    // One whole read of the file into a sink, as smdcat does it.
    void read(smdcat::TableSink& sink) const {
        smdtable* t = nullptr;
        if (smdtable_open(path.c_str(), nullptr, &t) != SMDTABLE_OK) {
            std::fprintf(stderr, "bench_csv: %s\n", smdtable_errmsg(t));
            std::exit(1);
        }
        const smdcat::TablePtr table(t);
        smdcat::readTable(table.get(), sink, smdcat::TableInfo{}, {});
    }

    struct Keeper final : smdcat::TableSink {
        explicit Keeper(Setup& s) : s(s) {}
        void begin(const smdcat::TableInfo&, std::span<const smdcat::Column> c) override {
            s.columns.assign(c.begin(), c.end());
        }
        void row(std::span<const smdcat::Cell> cells) override {
            auto& r = s.rows.emplace_back(cells.begin(), cells.end());
            for (smdcat::Cell& c : r) {
                if (c.type == smdcat::CellType::Text) s.texts.emplace_back(c.text);
                c.text = {};
            }
        }
        void end() override {}
        Setup& s;
    };
};

Setup& setup() {
    static Setup s;
    return s;
}

std::unique_ptr<smdcat::TableSink> writer(bool earlier, smdcat::OutputBuffer& out) {
    if (earlier) return std::make_unique<EarlierCsvSink>(out);
    return smdcat::makeSink(smdcat::Format::Csv, out, {});
}

void BM_Write(benchmark::State& state, bool earlier) {
    const Setup& s = setup();
    std::FILE* null = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        smdcat::OutputBuffer out(null);
        const auto sink = writer(earlier, out);
        sink->begin(smdcat::TableInfo{}, s.columns);
        for (const auto& row : s.rows) sink->row(row);
        sink->end();
        out.flush();
    }
    std::fclose(null);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.rows.size()));
}

void BM_ReadAndWrite(benchmark::State& state, bool earlier) {
    const Setup& s = setup();
    std::FILE* null = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        smdcat::OutputBuffer out(null);
        const auto sink = writer(earlier, out);
        s.read(*sink);
        out.flush();
    }
    std::fclose(null);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.rows.size()));
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !mean)) continue;
            times_[run.run_name.str()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nCSV writer time / earlier writer time on texts\n");
        for (const char* what : {"write", "read_and_write"}) {
            const auto now = times_.find(std::string(what) + "/csv/real_time");
            const auto before = times_.find(std::string(what) + "/earlier_csv/real_time");
            if (now == times_.end() || before == times_.end() || before->second <= 0) continue;
            std::printf("  %-15s %6.2f\n", what, now->second / before->second);
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    for (const bool earlier : {true, false}) {
        const std::string name = earlier ? "earlier_csv" : "csv";
        benchmark::RegisterBenchmark(("write/" + name).c_str(), BM_Write, earlier)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("read_and_write/" + name).c_str(), BM_ReadAndWrite, earlier)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
