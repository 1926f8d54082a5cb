// SPDX-License-Identifier: MIT
// The table library's own file host, from inside: the BlockFile contract,
// 32-bit positions that are unsigned (2^31 and beyond), 64-bit file sizes,
// nothing past the last position, no other file opened for the filter, and
// standard input copied to a temporary file up to a cap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "posix_file.h"
#include "support/programs.h"

namespace {

using smdt::PosixFile;
using smdtest::TempDir;

struct Closer {
    void operator()(PosixFile* f) const {
        if (f != nullptr) f->close();
    }
};
using FilePtr = std::unique_ptr<PosixFile, Closer>;

std::string readAt(PosixFile& f, uint32_t pos, uint32_t n, int32_t* seekResult = nullptr) {
    BlockFile* h = f.handle();
    const int32_t rc = h->seek(h, SEEK_SET, static_cast<int32_t>(pos));
    if (seekResult != nullptr) *seekResult = rc;
    std::string out(n, '\0');
    uint32_t got = 0;
    EXPECT_EQ(h->read(h, out.data(), n, &got), 0);
    out.resize(got);
    return out;
}

TEST(TableFileHost, PositionsAreUnsignedAndSizesAre64Bits) {
    TempDir dir;
    const std::string path = dir / "sparse";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "ABC", 3, off_t{0x80000010}), 3);
    ASSERT_EQ(pwrite(fd, "WXYZ", 4, off_t{0xFFFFFFFC}), 4);
    ASSERT_EQ(ftruncate(fd, off_t{0x100000010}), 0);
    close(fd);

    std::string error;
    FilePtr f(PosixFile::openPath(path.c_str(), &error));
    ASSERT_TRUE(f) << error;
    EXPECT_EQ(f->size(), int64_t{0x100000010});
    EXPECT_EQ(readAt(*f, 0x80000010, 3), "ABC");
    BlockFile* h = f->handle();
    uint32_t pos = 0;
    ASSERT_EQ(h->tell(h, &pos), 0);
    EXPECT_EQ(pos, 0x80000013u);
    // The last position is 2^32 - 1: the byte there is not delivered.
    EXPECT_EQ(readAt(*f, 0xFFFFFFFC, 8), "WXY");
    EXPECT_EQ(readAt(*f, 0xFFFFFFFF, 8), "");

    EXPECT_EQ(h->seek(h, SEEK_CUR, -0x10), 0);
    ASSERT_EQ(h->tell(h, &pos), 0);
    EXPECT_EQ(pos, 0xFFFFFFEFu);
    EXPECT_EQ(h->seek(h, SEEK_CUR, 0x20), -1) << "past the last position";
    EXPECT_EQ(h->seek(h, SEEK_END, 0), -1) << "the end lies past the last position";
    EXPECT_EQ(h->seek(h, SEEK_SET, 0), 0);
    EXPECT_EQ(h->seek(h, SEEK_CUR, -1), -1);
    EXPECT_EQ(h->seek(h, 7, 0), -1);
    EXPECT_EQ(readAt(*f, 0, 3), std::string(3, '\0'));
}

TEST(TableFileHost, ReadSeekAndTellFollowTheBlockFileContract) {
    TempDir dir;
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    const std::string path = dir.put("data.bin", bytes);
    std::string error;
    FilePtr f(PosixFile::openPath(path.c_str(), &error));
    ASSERT_TRUE(f) << error;
    BlockFile* h = f->handle();
    uint8_t buf[2048];
    uint32_t got = 0, pos = 0;
    EXPECT_EQ(h->read(h, buf, 2048, &got), 0);
    EXPECT_EQ(got, 2048u);
    EXPECT_EQ(buf[100], bytes[100]);
    EXPECT_EQ(h->tell(h, &pos), 0);
    EXPECT_EQ(pos, 2048u);
    EXPECT_EQ(h->seek(h, SEEK_END, -10), 0);
    EXPECT_EQ(h->tell(h, &pos), 0);
    EXPECT_EQ(pos, 4990u);
    EXPECT_EQ(h->read(h, buf, 2048, &got), 0);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(buf[9], bytes[4999]);
    EXPECT_EQ(h->read(h, buf, 2048, &got), 0);
    EXPECT_EQ(got, 0u);
    // From the start the offset is an unsigned position: -1 is the last one,
    // where nothing can be read; before the start lies nothing.
    EXPECT_EQ(h->seek(h, SEEK_SET, -1), 0);
    EXPECT_EQ(h->tell(h, &pos), 0);
    EXPECT_EQ(pos, UINT32_MAX);
    EXPECT_EQ(h->read(h, buf, 2048, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(h->seek(h, SEEK_CUR, 1), -1);
    EXPECT_EQ(h->seek(h, SEEK_END, -5001), -1);
    EXPECT_EQ(h->seek(h, SEEK_SET, 3), 0);
    EXPECT_EQ(h->read(h, buf, 1, &got), 0);
    EXPECT_EQ(buf[0], bytes[3]);
}

// The filter reads one file per table: the file host opens no other for it,
// neither by path nor beside the table.
TEST(TableFileHost, OpensNoOtherFileForTheFilter) {
    TempDir dir;
    const std::string table = dir.put("table.smd", std::vector<uint8_t>{1});
    const std::string other = dir.put("other.smd", std::vector<uint8_t>{2});
    std::string error;
    FilePtr f(PosixFile::openPath(table.c_str(), &error));
    ASSERT_TRUE(f) << error;
    BlockFile* opened = nullptr;
    EXPECT_EQ(f->handle()->open(&opened, OPEN_PATH, other.c_str(), 1), -1);
    SiblingSpec spec{};
    spec.parent = f->handle();
    std::strncpy(spec.name, "other.smd", sizeof spec.name - 1);
    EXPECT_EQ(f->handle()->open(&opened, OPEN_SIBLING, &spec, 1), -1);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(VwBlockOpen(f->handle(), other.c_str(), 0), VW_BLOCK_OPEN_FAILED);
}

TEST(TableFileHost, APipeIsCopiedUpToTheCap) {
    // A writer that goes on until the pipe is closed: the copy stops at the cap.
    constexpr size_t kEndless = SIZE_MAX;
    struct Case {
        size_t written, cap, kept;
        bool capped;
    } const cases[] = {{25, 10, 10, true},
                       {10, 10, 10, false},
                       {0, 10, 0, false},
                       {70000, 1 << 20, 70000, false},
                       {kEndless, 100000, 100000, true},
                       {100001, 100000, 100000, true},
                       {100000, 100000, 100000, false}};
    std::signal(SIGPIPE, SIG_IGN);
    const auto byteAt = [](size_t i) { return static_cast<char>('a' + i % 26 + i / 251 % 3); };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::string bytes(c.written == kEndless ? c.cap : c.written, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = byteAt(i);
        std::thread writer([&] {
            std::string chunk(4096, '\0');
            for (size_t done = 0; done < c.written;) {
                const size_t n = std::min(chunk.size(), c.written - done);
                for (size_t i = 0; i < n; ++i) chunk[i] = byteAt(done + i);
                const ssize_t w = write(fds[1], chunk.data(), n);
                if (w <= 0) break;
                done += static_cast<size_t>(w);
            }
            close(fds[1]);
        });
        bool capped = !c.capped;
        std::string error;
        FilePtr f(PosixFile::copyToTemporary(fds[0], c.cap, &capped, &error));
        close(fds[0]);  // the writer may still block on a full pipe past the cap
        writer.join();
        ASSERT_TRUE(f) << error;
        EXPECT_EQ(capped, c.capped) << c.written;
        EXPECT_EQ(f->size(), int64_t(c.kept));
        EXPECT_EQ(readAt(*f, 0, uint32_t(c.kept) + 5), bytes.substr(0, c.kept));
    }
}

}  // namespace
