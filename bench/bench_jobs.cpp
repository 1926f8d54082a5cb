// SPDX-License-Identifier: MIT
// smdcat over 2000 files with -j 1 against -j N: writes the files (a mix of
// the three shapes of tables.h, 100 to 65535 records, most of them small as
// in a real migration), then times whole runs of smdcat with -o DIR, with
// --sqlite and to standard output (/dev/null), best of a few, and prints
// each time and its speed-up over -j 1.
//
//   bench_jobs [DIR [MAX_JOBS [FILES]]]   (DIR: where the files go, default a
//                                          fresh directory under /tmp)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "processes.h"
#include "tables.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// 80% of the files 100 to 2000 records, 15% up to 20000, 5% up to 65535.
uint32_t recordsOf(smdbench::Lcg& rng) {
    const uint32_t pick = rng.below(100);
    if (pick < 80) return 100 + rng.below(1901);
    if (pick < 95) return 2000 + rng.below(18001);
    return 20000 + rng.below(45536);
}

std::vector<std::string> writeFiles(const fs::path& dir, int count) {
    fs::create_directories(dir);
    smdbench::Lcg rng(7);
    std::vector<std::string> files;
    uint64_t records = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t n = recordsOf(rng);
        const auto shape = static_cast<smdbench::Shape>(rng.below(3));
        const fs::path path = dir / ("t" + std::to_string(i) + ".smd");
        files.push_back(path.string());
        records += n;
        if (fs::exists(path)) continue;
        const std::vector<uint8_t> bytes =
            shape == smdbench::Shape::Numbers ? smdbench::numbersTable(n)
            : shape == smdbench::Shape::Texts ? smdbench::textsTable(std::max<uint32_t>(n / 3, 100))
                                              : smdbench::mixedTable(n);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    std::printf("%d files, about %llu records\n", count, static_cast<unsigned long long>(records));
    return files;
}

// Seconds that args took, or -1 when it failed.
double run(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    if (smdbench::run(args, "/dev/null", "/dev/null") != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir =
        argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "smdcat-bench-jobs";
    const int maxJobs = argc > 2 ? std::atoi(argv[2]) : 8;
    const int count = argc > 3 ? std::atoi(argv[3]) : 2000;
    const std::vector<std::string> files = writeFiles(dir / "in", count);
    const fs::path out = dir / "out", db = dir / "out.db";
    struct Destination {
        const char* name;
        std::vector<std::string> args;
    };
    const Destination destinations[] = {
        {"-o DIR", {"-o", out.string()}},
        {"stdout", {"--format", "csv"}},
        {"--sqlite", {"--sqlite", db.string()}},
    };
    std::printf("%-10s %4s %9s %8s\n", "output", "-j", "seconds", "speed-up");
    for (const Destination& d : destinations) {
        double one = 0;
        for (int jobs = 1; jobs <= maxJobs; jobs *= 2) {
            double best = 1e30;
            for (int repeat = 0; repeat < 2; ++repeat) {
                fs::remove_all(out);
                fs::remove(db);
                std::vector<std::string> args{SMDCAT_PATH, "-j", std::to_string(jobs)};
                args.insert(args.end(), d.args.begin(), d.args.end());
                args.insert(args.end(), files.begin(), files.end());
                const double s = run(args);
                if (s < 0) {
                    std::printf("%s -j %d failed\n", d.name, jobs);
                    return 1;
                }
                best = std::min(best, s);
            }
            if (jobs == 1) one = best;
            std::printf("%-10s %4d %9.2f %7.2fx\n", d.name, jobs, best, one / best);
            std::fflush(stdout);
        }
    }
    fs::remove_all(out);
    fs::remove(db);
    return 0;
}
