// SPDX-License-Identifier: MIT
// The fuzz targets' checks in the normal test run: every input the fuzzers
// once failed on (kept under fuzz/regressions/) and every seed of their
// corpus (each fixture table with each seeded host behaviour) must now pass
// what fuzz_filter checks. scripts/fuzz replays the regressions through both
// targets as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/filter_driver.h"
#include "fuzz/fixtures.h"

namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(FuzzRegressions, EveryKeptInputPasses) {
    const char* source = std::getenv("SMD_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "SMD_SOURCE_DIR is not set";
    const std::filesystem::path dir = std::filesystem::path(source) / "fuzz" / "regressions";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no kept inputs";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(joined(smdfuzz::checkFilter(smdfuzz::decode(bytes.data(), bytes.size()))), "");
    }
}

TEST(FuzzSeeds, EverySeedPasses) {
    for (const smdfuzz::Fixture& f : smdfuzz::fixtures()) {
        for (size_t i = 0; i < smdfuzz::kSeedControls.size(); ++i) {
            const std::vector<uint8_t> input = smdfuzz::encode(smdfuzz::kSeedControls[i], f.bytes);
            SCOPED_TRACE(f.name + " with host behaviour " + std::to_string(i));
            EXPECT_EQ(joined(smdfuzz::checkFilter(smdfuzz::decode(input.data(), input.size()))),
                      "");
        }
    }
}

}  // namespace
