// SPDX-License-Identifier: MIT
// libFuzzer target: the input is a table file and the host's behaviour
// (filter_driver.h); the filter is driven through its routine table and what
// reaches the host is checked. Any problem aborts, so that the input is kept.
#include <cstdio>
#include <cstdlib>

#include "fuzz/filter_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> problems = smdfuzz::checkFilter(smdfuzz::decode(data, size));
    if (!problems.empty()) {
        for (const std::string& p : problems) std::fprintf(stderr, "filter: %s\n", p.c_str());
        std::abort();
    }
    return 0;
}
