// SPDX-License-Identifier: MIT
// Writes the three shapes of tables.h as files, for the benchmarks that are
// scripts (bench_python.py):
//
//   smd_bench_tables DIR      DIR/numbers.smd, DIR/texts.smd, DIR/mixed.smd
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tables.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    for (const auto shape :
         {smdbench::Shape::Numbers, smdbench::Shape::Texts, smdbench::Shape::Mixed}) {
        const std::string path = std::string(argv[1]) + "/" + smdbench::shapeName(shape) + ".smd";
        const std::vector<uint8_t> bytes = smdbench::table(shape);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "%s: cannot write\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
