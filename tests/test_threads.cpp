// SPDX-License-Identifier: MIT
// Instances are independent: eight threads, each with its own instance and
// stream over its own file, and eight over one shared read-only buffer, each
// deliver exactly what a single-threaded read of the same file delivers.
// scripts/tsan runs this under ThreadSanitizer.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bench/tables.h"
#include "fuzz/filter_driver.h"

namespace {

constexpr int kThreads = 8;

// Thread i reads with host behaviour i: stops, saves, rereads and short
// reads vary, so that the threads' host calls interleave differently.
smdfuzz::Scenario scenarioFor(int i, std::vector<uint8_t> file) {
    smdfuzz::Scenario s;
    s.file = std::move(file);
    s.stopEvery = static_cast<unsigned>(i % 4);
    s.saves = i % 2 == 1;
    s.saveAfter = static_cast<unsigned>(3 * i);
    s.rereadIndex = static_cast<unsigned>(7 * i);
    const uint32_t shortReads[] = {0, 7, 2047, 3, 0, 64, 2047, 511};
    s.shortReads = shortReads[i % 8];
    return s;
}

struct Delivery {
    std::vector<std::string> events;
    std::vector<std::string> results;
    std::vector<std::string> problems;
};

Delivery deliver(const smdfuzz::Scenario& s) {
    smdfuzz::Run run = smdfuzz::runScenario(s);
    return {smdfuzz::describeAll(run.events), run.results, run.problems};
}

// Runs every scenario alone, then all of them at once, one thread each.
void expectSameInThreads(const std::vector<smdfuzz::Scenario>& scenarios) {
    std::vector<Delivery> alone;
    for (const smdfuzz::Scenario& s : scenarios) alone.push_back(deliver(s));

    std::vector<Delivery> together(scenarios.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < scenarios.size(); ++i)
        threads.emplace_back([&, i] { together[i] = deliver(scenarios[i]); });
    for (std::thread& t : threads) t.join();

    for (size_t i = 0; i < scenarios.size(); ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        EXPECT_EQ(alone[i].problems, std::vector<std::string>{});
        EXPECT_GT(alone[i].events.size(), 100u);
        EXPECT_EQ(together[i].results, alone[i].results);
        EXPECT_TRUE(together[i].events == alone[i].events) << "another document was delivered";
    }
}

TEST(Threads, EachWithItsOwnFile) {
    std::vector<smdfuzz::Scenario> scenarios;
    for (int i = 0; i < kThreads; ++i) {
        std::vector<uint8_t> file;
        switch (i % 3) {
            case 0:
                file = smdbench::numbersTable(400 + 50 * i);
                break;
            case 1:
                file = smdbench::textsTable(100 + 20 * i);
                break;
            default:
                file = smdbench::mixedTable(400 + 50 * i);
                break;
        }
        scenarios.push_back(scenarioFor(i, std::move(file)));
    }
    expectSameInThreads(scenarios);
}

TEST(Threads, AllOverOneSharedBuffer) {
    // One buffer that no thread writes: each thread's BlockFile reads from it.
    const std::vector<uint8_t> shared = smdbench::mixedTable(600);
    std::vector<smdfuzz::Scenario> scenarios;
    for (int i = 0; i < kThreads; ++i) {
        scenarios.push_back(scenarioFor(i, {}));
        scenarios.back().sharedFile = &shared;
    }
    expectSameInThreads(scenarios);
}

}  // namespace
