// What the SQL tests share: the helpers of support/programs.h under this
// namespace, hex text of bytes, and the table that smdcat reads from a file,
// through its own reading of the table library, kept.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "smdcat/read_table.h"
#include "smdcat/sink.h"
#include "support/document.h"
#include "support/programs.h"

namespace sqltest {

namespace fs = std::filesystem;
using smdtest::env;
using smdtest::Outcome;
using smdtest::readFile;
using smdtest::runProgram;
using smdtest::runSmdcat;
using smdtest::TempDir;
using smdtest::writeFile;

inline std::string hex(const uint8_t* p, size_t n) {
    return smdtest::hex(std::vector<uint8_t>(p, p + n));
}

inline std::string hex(std::string_view s) {
    return hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// A cell as the filter delivered it, owning its text.
struct KeptCell {
    smdcat::CellType type = smdcat::CellType::Null;
    std::string text;
    std::array<uint8_t, 8> raw{};

    smdcat::Cell view() const {
        smdcat::Cell c;
        c.type = type;
        c.text = text;
        c.raw = raw;
        return c;
    }
};

struct Kept {
    std::vector<smdcat::Column> columns;
    uint32_t origin = SMD_DATE_ORIGIN;
    std::vector<std::vector<KeptCell>> rows;
};

class KeepingSink final : public smdcat::TableSink {
  public:
    explicit KeepingSink(Kept& k) : k_(k) {}
    void begin(const smdcat::TableInfo& info, std::span<const smdcat::Column> columns) override {
        k_.columns.assign(columns.begin(), columns.end());
        k_.origin = info.dateOrigin;
    }
    void row(std::span<const smdcat::Cell> cells) override {
        auto& r = k_.rows.emplace_back();
        for (const smdcat::Cell& c : cells) r.push_back({c.type, std::string(c.text), c.raw});
    }
    void end() override {}

  private:
    Kept& k_;
};

// The table that smdcat reads from a file (code page 437), through the same
// reading.
inline Kept deliver(const std::string& path) {
    smdtable* t = nullptr;
    const int rc = smdtable_open(path.c_str(), nullptr, &t);
    const smdcat::TablePtr table(t);
    if (rc != SMDTABLE_OK) throw std::runtime_error(path + ": " + smdtable_errmsg(t));
    Kept k;
    KeepingSink sink(k);
    smdcat::readTable(table.get(), sink, smdcat::TableInfo{}, {});
    return k;
}

}  // namespace sqltest
