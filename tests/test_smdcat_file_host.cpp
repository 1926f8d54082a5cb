// SPDX-License-Identifier: MIT
// smdcat over the file host that reads its files: standard input as a file
// or a pipe, tables that reach past 2 GiB, files larger than the 4 GiB that
// positions address, and a chain that wraps past 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "reader/smd_format.h"
#include "support/programs.h"
#include "support/smd_writer.h"
#include "support/tables.h"

namespace {

namespace fs = std::filesystem;
namespace format = smd::format;
using smdtest::Cell;
using smdtest::env;
using smdtest::numberedTable;
using smdtest::Outcome;
using smdtest::readFile;
using smdtest::runProgram;
using smdtest::runSmdcat;
using smdtest::SmdWriter;
using smdtest::TempDir;

// ---------------------------------------------------------------------------
// Standard input

TEST(SmdcatFileHost, StandardInputIsReadWhetherFileOrPipe) {
    TempDir dir;
    const std::string file = dir.put("three.smd", numberedTable(3));
    EXPECT_EQ(runSmdcat({"--format", "csv", "-"}, file).out, "n\n1\n2\n3\n");
    const Outcome piped = runProgram(
        "/bin/sh", {"-c", "cat \"$0\" | \"$1\" --format csv -", file, env("SMDCAT_PATH")});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "n\n1\n2\n3\n");
}

// ---------------------------------------------------------------------------
// Files past 2 GiB and past 4 GiB, made sparse: the holes cost no disk

constexpr uint64_t k2GiB = uint64_t{1} << 31;
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// A file written at chosen offsets, with holes between them.
class SparseFile {
  public:
    explicit SparseFile(const std::string& path)
        : path_(path), fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
        if (fd_ < 0) throw std::runtime_error(path + ": cannot make the file");
    }
    ~SparseFile() { ::close(fd_); }
    SparseFile(const SparseFile&) = delete;
    SparseFile& operator=(const SparseFile&) = delete;

    void put(uint64_t offset, const std::vector<uint8_t>& bytes) {
        if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error(path_ + ": cannot write at " + std::to_string(offset));
        }
    }
    void resize(uint64_t size) {
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            throw std::runtime_error(path_ + ": cannot resize to " + std::to_string(size));
        }
    }
    // Bytes that the file takes on disk.
    uint64_t allocated() const {
        struct stat st {};
        ::fstat(fd_, &st);
        return static_cast<uint64_t>(st.st_blocks) * 512;
    }

  private:
    std::string path_;
    int fd_;
};

// Whether this file system makes a hole of a file grown past its end.
bool sparseFilesWork(const TempDir& dir) {
    try {
        SparseFile f(dir / "probe.sparse");
        f.resize(uint64_t{1} << 30);
        f.put((uint64_t{1} << 30) - 1, {1});
        return f.allocated() < (uint64_t{1} << 20);
    } catch (const std::exception&) {
        return false;
    }
}

constexpr const char* kNoSparseFiles =
    "this file system cannot make sparse files, which tables of gigabytes need here";

std::vector<Cell> numberedRecord(int i) {
    return {Cell::number(i), Cell::text("rec" + std::to_string(i))};
}

// A ~3 GiB table: record 1 at the data start, then a chain of filler blocks
// with bodies of 65535 bytes (holes) up to a record whose block straddles
// 2^31, then records 2 to 1 + recordsPast, every third one behind a filler
// whose body is a hole of 65535 bytes, so that reading them seeks past 2^31.
// Returns its CSV without header.
std::string writeTablePast2GiB(const std::string& path, int recordsPast) {
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 12);
    w.record(numberedRecord(1)).recordCount(static_cast<uint32_t>(1 + recordsPast));
    const std::vector<uint8_t> head = w.build();
    SparseFile f(path);
    f.put(0, head);
    const auto block = [&f](uint64_t at, uint8_t type, uint64_t bodyLength) {
        f.put(at,
              {0, type, static_cast<uint8_t>(bodyLength), static_cast<uint8_t>(bodyLength >> 8)});
        return at + format::kBlockHeaderSize + bodyLength;
    };
    constexpr uint64_t kLongestBody = 0xFFFF;
    constexpr uint64_t kLongest = format::kBlockHeaderSize + kLongestBody;
    const uint64_t firstPast = k2GiB - 5;  // record 2's block header
    uint64_t pos = head.size();
    while (firstPast - pos > 2 * kLongest) pos = block(pos, format::kBlockFillerA, kLongestBody);
    const uint64_t half = (firstPast - pos) / 2;  // the rest in two fillers
    block(pos, format::kBlockFillerB, half - format::kBlockHeaderSize);
    pos =
        block(pos + half, format::kBlockFillerA, firstPast - pos - half - format::kBlockHeaderSize);

    std::string csv = "1,rec1\n";
    for (int i = 2; i <= 1 + recordsPast; ++i) {
        if (i % 3 == 0) pos = block(pos, format::kBlockFillerA, kLongestBody);
        const std::vector<uint8_t> body = w.recordBody(numberedRecord(i));
        f.put(pos + format::kBlockHeaderSize, body);
        pos = block(pos, 0x00, body.size());
        csv += std::to_string(i) + ",rec" + std::to_string(i) + "\n";
    }
    f.resize(3 * (uint64_t{1} << 30));
    return csv;
}

TEST(SmdcatLargeFiles, ATablePast2GiBIsReadWhole) {
    TempDir dir;
    if (!sparseFilesWork(dir)) GTEST_SKIP() << kNoSparseFiles;
    const std::string file = dir / "big.smd";
    const std::string csv = writeTablePast2GiB(file, 3000);
    const Outcome r = runSmdcat({"--format", "csv", "--no-header", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto [differ, _] = std::mismatch(r.out.begin(), r.out.end(), csv.begin(), csv.end());
    EXPECT_TRUE(r.out == csv) << "the output differs from byte " << differ - r.out.begin()
                              << " on: " << std::string(differ, std::min(differ + 40, r.out.end()));
    const Outcome info = runSmdcat({"--info", "--format", "ndjson", file});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find(",\"records_present\":3001,"), std::string::npos) << info.out;
}

// A filler chain that runs up to 4 GiB and whose last length wraps back to
// the data start: the reading ends with the record before it, and the file
// is called damaged.
TEST(SmdcatLargeFiles, AChainWrappingPast4GiBEndsAndIsDamaged) {
    TempDir dir;
    if (!sparseFilesWork(dir)) GTEST_SKIP() << kNoSparseFiles;
    const std::string file = dir / "wraps.smd";
    {
        SmdWriter w;
        w.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 12);
        w.record(numberedRecord(1)).recordCount(3);
        const std::vector<uint8_t> head = w.build();
        SparseFile f(file);
        f.put(0, head);
        constexpr uint64_t kLongest = format::kBlockHeaderSize + 0xFFFF;
        uint64_t pos = head.size();
        for (; pos + kLongest < k4GiB - 0x100; pos += kLongest) f.put(pos, {0, 0x80, 0xFF, 0xFF});
        // The last filler's next block: pos + 4 + length, modulo 2^32, is the data start.
        const uint64_t length = (w.dataStartOffset() + k4GiB - pos - 4) % k4GiB;
        ASSERT_LE(length, 0xFFFFu);
        f.put(pos, {0, 0x80, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
    }
    const Outcome r = runSmdcat({"--format", "csv", "--no-header", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1,rec1\n");
    EXPECT_NE(r.err.find(file + ": "), std::string::npos) << r.err;
}

TEST(SmdcatLargeFiles, PastFourGiBOneWarningAndWhatPositionsReachIsRead) {
    TempDir dir;
    if (!sparseFilesWork(dir)) GTEST_SKIP() << kNoSparseFiles;
    const std::string file = dir / "huge.smd";
    {
        SparseFile f(file);
        f.put(0, numberedTable(3).build());
        f.resize(k4GiB + 4096);
    }
    const std::string warning = "smdcat: " + file +
                                ": warning: the file holds 4294971392 bytes, more than the "
                                "4294967295 that positions in the format reach (4 GiB); only "
                                "those are read\n";
    const Outcome r = runSmdcat({"--format", "csv", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "n\n1\n2\n3\n");
    EXPECT_EQ(r.err, warning);
    const Outcome info = runSmdcat({"--info", "--format", "ndjson", file});
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.out.find(",\"file_size\":4294971392,"), std::string::npos) << info.out;
    EXPECT_EQ(info.err, warning);
}

}  // namespace
