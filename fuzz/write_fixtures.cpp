// SPDX-License-Identifier: MIT
// Writes the fixture tables into a directory: as plain table files
// (--files DIR), or as the fuzzers' seed corpus (--seeds DIR), each table
// with a few choices of the host's behaviour.
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz/fixtures.h"
#include "fuzz/fuzz_input.h"

namespace {

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::strcmp(argv[1], "--files") != 0 && std::strcmp(argv[1], "--seeds") != 0)) {
        std::fprintf(stderr, "usage: %s --files|--seeds DIR\n", argv[0]);
        return 2;
    }
    const bool seeds = std::strcmp(argv[1], "--seeds") == 0;
    const std::string dir = argv[2];
    for (const smdfuzz::Fixture& f : smdfuzz::fixtures()) {
        bool ok = true;
        if (!seeds) {
            ok = writeFile(dir + "/" + f.name + ".smd", f.bytes);
        } else {
            for (size_t i = 0; i < smdfuzz::kSeedControls.size(); ++i)
                ok = ok && writeFile(dir + "/" + f.name + "-" + std::to_string(i),
                                     smdfuzz::encode(smdfuzz::kSeedControls[i], f.bytes));
        }
        if (!ok) {
            std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], dir.c_str());
            return 1;
        }
    }
    return 0;
}
