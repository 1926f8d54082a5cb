// The table library's own file host, from inside: 32-bit positions that are
// unsigned (2^31 and beyond), 64-bit file sizes, nothing past the last
// position, and standard input copied to a temporary file up to a cap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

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

TEST(TableFileHost, APipeIsCopiedUpToTheCap) {
    struct Case {
        size_t written, cap, kept;
        bool capped;
    } const cases[] = {
        {25, 10, 10, true}, {10, 10, 10, false}, {0, 10, 0, false}, {70000, 1 << 20, 70000, false}};
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::string bytes(c.written, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
        std::thread writer([&] {
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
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
