// SPDX-License-Identifier: MIT
// Importing a 65535-record table into an SQLite database file against
// exporting it as CSV (and as SQL text), each through smdcat's reading and
// sinks as smdcat --sqlite and --format csv run them: the file opened and
// read through the table library, the import made, filled and committed in one transaction in a
// new database in the temporary directory, the text written to /dev/null.
// Wall-clock time, since the commit waits for the disk. The import runs the
// typing pass first, as smdcat does; it is also set against a minimal loop
// that reads the same file through the table library and inserts its
// values with one prepared statement in one transaction, and against the
// SQLite extension's CREATE TABLE t AS SELECT * FROM v in a new database
// (the virtual table made in the same run, its typing pass included). After
// the runs the ratios are printed for each table shape.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/tables.h"
#include "smdcat/destinations/sqlite_sink.h"
#include "smdcat/formats/format_sql.h"
#include "smdcat/formats/formats.h"
#include "smdcat/run/read_table.h"

namespace {

using smdbench::Shape;

constexpr Shape kShapes[] = {Shape::Numbers, Shape::Mixed, Shape::Texts};

struct Setup {
    std::string dir;
    std::map<Shape, std::string> files;

    Setup() {
        std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                           "/smd-bench-sqlite-XXXXXX";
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

smdcat::TablePtr openShape(Shape shape) {
    smdtable* t = nullptr;
    if (smdtable_open(setup().files[shape].c_str(), nullptr, &t) != SMDTABLE_OK) {
        std::fprintf(stderr, "bench_sqlite: %s\n", smdtable_errmsg(t));
        std::exit(1);
    }
    return smdcat::TablePtr(t);
}

// One whole read of a shape's file into a sink, as smdcat does it; typed:
// with the typing pass first, as for smdcat's SQL outputs.
smdcat::ReadResult readInto(Shape shape, smdcat::TableSink& sink, bool typed = false) {
    const smdcat::TablePtr table = openShape(shape);
    smdcat::TableInfo info;
    info.source = setup().files[shape];
    smdcat::SqlTyping typing;
    if (typed) {
        typing = smdcat::typeColumns(table.get(), {}, false, true);
        info.sqlTypes = typing.types;
    }
    return smdcat::readTable(table.get(), sink, info, {});
}

// A shape's CREATE TABLE with the types of the typing pass, worked out
// before any timing, as a program that knew them would.
struct Known {
    std::string create;
    std::vector<smdquery::SqlType> types;
};

Known known(Shape shape) {
    const smdcat::TablePtr table = openShape(shape);
    Known k;
    k.types = smdcat::typeColumns(table.get(), {}, false, true).types;
    k.create = "CREATE TABLE t (";
    for (size_t i = 0; i < k.types.size(); ++i) {
        k.create += (i > 0 ? ", c" : "c") + std::to_string(i) + " " +
                    std::string(smdcat::sqlTypeName(smdcat::SqlDialect::Sqlite, k.types[i]));
    }
    k.create += ")";
    return k;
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
        rows = readInto(shape, sink, true).rows;
        if (!sink.commit()) {
            state.SkipWithError(sink.error().c_str());
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
    state.counters["records"] = static_cast<double>(rows);
}

// The same rows read through the table library and bound straight from its
// cells (dates and times as ISO text): one prepared statement, one
// transaction, no typing pass, no sink.
void BM_SqliteMinimal(benchmark::State& state, Shape shape) {
    using smdquery::SqlType;
    const std::string path = setup().dir + "/import.db";
    const Known k = known(shape);
    std::string insert = "INSERT INTO t VALUES (";
    for (size_t i = 0; i < k.types.size(); ++i) insert += i == 0 ? "?" : ", ?";
    insert += ")";
    std::vector<std::array<char, 11>> text(k.types.size());  // ISO text of date and time cells
    uint64_t rows = 0;
    for (auto _ : state) {
        ::unlink(path.c_str());
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_exec(db, k.create.c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, insert.c_str(), -1, &s, nullptr);
        const smdcat::TablePtr table = openShape(shape);
        smdtable* t = table.get();
        rows = 0;
        while (smdtable_next(t) == SMDTABLE_ROW) {
            for (size_t i = 0; i < k.types.size(); ++i) {
                const int c = static_cast<int>(i);
                const int p = c + 1;
                const int cell = smdtable_cell_type(t, c);
                if (cell == SMDTABLE_CELL_TEXT) {
                    size_t n = 0;
                    const char* text = smdtable_cell_text(t, c, &n);
                    sqlite3_bind_text(s, p, text, static_cast<int>(n), SQLITE_STATIC);
                } else if (cell == SMDTABLE_CELL_NULL) {
                    sqlite3_bind_null(s, p);
                } else if (k.types[i] == SqlType::Integer) {
                    sqlite3_bind_int64(s, p, static_cast<int64_t>(smdtable_cell_number(t, c)));
                } else if (k.types[i] == SqlType::Date) {
                    smdtable_date d;
                    smdtable_cell_date(t, c, &d);
                    smdquery::isoDate(d, text[i].data());
                    sqlite3_bind_text(s, p, text[i].data(), smdquery::kIsoDateChars, SQLITE_STATIC);
                } else if (k.types[i] == SqlType::Time) {
                    smdtable_time tm;
                    smdtable_cell_time(t, c, &tm);
                    smdquery::isoTime(tm, text[i].data());
                    sqlite3_bind_text(s, p, text[i].data(), smdquery::kIsoTimeChars, SQLITE_STATIC);
                } else {
                    sqlite3_bind_double(s, p, smdtable_cell_number(t, c));
                }
            }
            sqlite3_step(s);
            sqlite3_reset(s);
            ++rows;
        }
        sqlite3_finalize(s);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
        }
        sqlite3_close_v2(db);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
    state.counters["records"] = static_cast<double>(rows);
}

#ifdef SMD_SQLITE_EXTENSION
// The extension's own copy: its virtual table over the file, then
// CREATE TABLE AS SELECT from it, in one transaction.
void BM_ExtensionCopy(benchmark::State& state, Shape shape) {
    const std::string path = setup().dir + "/import.db";
    const std::string create =
        "CREATE VIRTUAL TABLE temp.v USING smd(file='" + setup().files[shape] + "')";
    for (auto _ : state) {
        ::unlink(path.c_str());
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
        sqlite3_enable_load_extension(db, 1);
        char* error = nullptr;
        if (sqlite3_load_extension(db, SMD_SQLITE_EXTENSION, nullptr, &error) != SQLITE_OK ||
            sqlite3_exec(db, create.c_str(), nullptr, nullptr, &error) != SQLITE_OK ||
            sqlite3_exec(db, "BEGIN; CREATE TABLE t AS SELECT * FROM v; COMMIT", nullptr, nullptr,
                         &error) != SQLITE_OK) {
            state.SkipWithError(error != nullptr ? error : "cannot load the extension");
            sqlite3_free(error);
            sqlite3_close_v2(db);
            break;
        }
        sqlite3_close_v2(db);
    }
}
#endif

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Single runs, or the median of repetitions, which is reported after
        // them (the commit's wait for the disk makes the mean jump).
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
            times_[run.run_name.str()] = run.GetAdjustedRealTime();
            cpu_[run.run_name.str()] = run.GetAdjustedCPUTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nSQLite import time / CSV export time (SQL text / CSV)\n");
        for (Shape shape : kShapes) {
            const std::string name = smdbench::shapeName(shape);
            const auto csv = times_.find("csv/" + name + "/real_time");
            const auto sqlite = times_.find("sqlite/" + name + "/real_time");
            const auto sql = times_.find("sql_text/" + name + "/real_time");
            if (csv == times_.end() || sqlite == times_.end() || csv->second <= 0) continue;
            std::printf("  %-8s %6.2f", name.c_str(), sqlite->second / csv->second);
            if (sql != times_.end()) std::printf("  (%.2f)", sql->second / csv->second);
            std::printf("\n");
        }
        ratios("minimal prepared-statement loop", "sqlite_minimal/");
        ratios("the extension's CREATE TABLE AS SELECT (goal: at most 1.1)", "extension_copy/");
    }

  private:
    // Real time, and CPU time in parentheses.
    void ratios(const char* what, const std::string& other) const {
        std::printf("\nSQLite import time / %s time (CPU time)\n", what);
        for (Shape shape : kShapes) {
            const std::string ours =
                "sqlite/" + std::string(smdbench::shapeName(shape)) + "/real_time";
            const std::string theirs = other + smdbench::shapeName(shape) + "/real_time";
            if (times_.count(ours) == 0 || times_.count(theirs) == 0) continue;
            std::printf("  %-8s %6.2f  (%.2f)\n", smdbench::shapeName(shape),
                        times_.at(ours) / times_.at(theirs), cpu_.at(ours) / cpu_.at(theirs));
        }
    }

    std::map<std::string, double> times_, cpu_;
};

}  // namespace

int main(int argc, char** argv) {
    for (Shape shape : kShapes) {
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
        benchmark::RegisterBenchmark(("sqlite_minimal" + suffix).c_str(), BM_SqliteMinimal, shape)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#ifdef SMD_SQLITE_EXTENSION
        benchmark::RegisterBenchmark(("extension_copy" + suffix).c_str(), BM_ExtensionCopy, shape)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setup();  // the tables are written before any timing starts
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
