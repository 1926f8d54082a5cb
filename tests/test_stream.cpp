// SPDX-License-Identifier: MIT
// The buffered character stream: its exported routines, and the byte rule
// by which the reader takes every byte.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include "io/char_stream.h"
#include "smdfilter.h"
#include "support/recording_host.h"

namespace {

using smdtest::HostCall;
using smdtest::HostOp;
using smdtest::MemoryFile;

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 256 + 7);
    return bytes;
}

// A stream over a MemoryFile.
struct Stream {
    explicit Stream(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
        s = VwBlockToChar(file.handle());
    }
    ~Stream() {
        if (s != nullptr) VwCharToBlock(s);
    }
    int get() { return smd::io::getByte(s); }
    uint32_t tell() const { return VwCharTell(s); }
    int byteAt(size_t pos) const { return file.bytes().at(pos); }
    void skip(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            uint32_t pos = tell();
            ASSERT_EQ(get(), byteAt(pos)) << "at " << pos;
        }
    }

    MemoryFile file;
    CharStream* s = nullptr;
};

void expectCall(const HostCall& call, HostOp op) { EXPECT_EQ(call.op, op); }

void expectSeek(const HostCall& call, uint32_t whence, int32_t offset) {
    EXPECT_EQ(call.op, HostOp::Seek);
    EXPECT_EQ(call.whence, whence);
    EXPECT_EQ(call.offset, offset);
}

void expectRead(const HostCall& call, uint32_t at) {
    EXPECT_EQ(call.op, HostOp::Read);
    EXPECT_EQ(call.wanted, 2048u);
    EXPECT_EQ(call.position, at);
}

TEST(Stream, WrapsAndUnwrapsTheFileWithoutHostCalls) {
    MemoryFile file(pattern(100));
    CharStream* s = VwBlockToChar(file.handle());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(VwCharTell(s), 0u);
    EXPECT_EQ(VwCharToBlock(s), file.handle());
    EXPECT_TRUE(file.calls().empty());
}

// The first get reads from position 0 wherever the host file stood: the
// refill asks Tell and seeks. Through the byte rule and through vxfilbuf.
TEST(Stream, FirstByteComesFromPositionZero) {
    for (bool direct : {false, true}) {
        Stream st(pattern(5000));
        st.file.setPosition(1234);
        EXPECT_EQ(st.tell(), 0u);
        EXPECT_EQ(direct ? vxfilbuf(st.s) : st.get(), st.byteAt(0));
        EXPECT_EQ(st.tell(), 1u);
        const auto& calls = st.file.calls();
        ASSERT_EQ(calls.size(), 3u);
        expectCall(calls[0], HostOp::Tell);
        EXPECT_EQ(calls[0].position, 1234u);
        expectSeek(calls[1], 0, 0);
        expectRead(calls[2], 0);
        EXPECT_EQ(st.get(), st.byteAt(1));
    }
}

TEST(Stream, EmptyFileCountsGetsPastTheEnd) {
    Stream st({});
    EXPECT_EQ(st.get(), -1);
    EXPECT_EQ(st.tell(), 1u);
    EXPECT_EQ(st.get(), -1);
    EXPECT_EQ(st.tell(), 2u);
    EXPECT_EQ(VwCharSeek(st.s, 0, 0), 0);
    EXPECT_EQ(st.tell(), 0u);
    EXPECT_EQ(st.get(), -1);
    EXPECT_EQ(st.tell(), 1u);
}

TEST(Stream, TellCountsGetsPastTheEnd) {
    Stream st({1, 2, 3});
    st.skip(3);
    EXPECT_EQ(st.tell(), 3u);
    for (uint32_t n = 1; n <= 5; ++n) {
        EXPECT_EQ(st.get(), -1);
        EXPECT_EQ(st.tell(), 3u + n);
    }
    EXPECT_EQ(VwCharSeek(st.s, 1, 0), 0);
    EXPECT_EQ(st.get(), 2);
}

TEST(Stream, ReadsAcrossTheBufferEdge) {
    Stream st(pattern(2049));
    st.skip(2048);
    EXPECT_EQ(st.get(), st.byteAt(2048));
    EXPECT_EQ(st.get(), -1);
    const auto& calls = st.file.calls();
    ASSERT_EQ(st.file.count(HostOp::Read), 3u);
    std::vector<uint32_t> readsAt;
    for (const HostCall& c : calls) {
        if (c.op == HostOp::Read) readsAt.push_back(c.position);
    }
    EXPECT_EQ(readsAt, (std::vector<uint32_t>{0, 2048, 2049}));
}

TEST(Stream, ByteFFIsNotTheEnd) {
    Stream st({0xFF, 0x00, 0xFF});
    EXPECT_EQ(st.get(), 255);
    EXPECT_EQ(st.get(), 0);
    EXPECT_EQ(st.get(), 255);
    EXPECT_EQ(st.get(), -1);

    Stream direct({0xFF});
    EXPECT_EQ(vxfilbuf(direct.s), 255);
}

// Sequential reading costs one Tell and one Read per 2048 bytes, no Seek.
TEST(Stream, SequentialReadingCostsOneTellAndOneReadPerBuffer) {
    Stream st(pattern(10000));
    st.skip(10000);
    EXPECT_EQ(st.file.count(HostOp::Tell), 5u);
    EXPECT_EQ(st.file.count(HostOp::Read), 5u);
    EXPECT_EQ(st.file.count(HostOp::Seek), 0u);
}

// A short read fills less of the buffer; the next refill goes on from there.
TEST(Stream, ShortReadsStillDeliverEveryByte) {
    Stream st(pattern(3000));
    st.file.setShortReads(700);
    st.skip(3000);
    EXPECT_EQ(st.get(), -1);
    EXPECT_EQ(st.file.count(HostOp::Read), 6u);  // 5 reads of data, 1 at the end
}

TEST(Stream, SeekInsideTheBufferMakesNoHostCall) {
    Stream st(pattern(5000));
    st.skip(10);
    st.file.clearCalls();
    for (uint32_t pos : {3u, 0u, 2047u, 9u}) {
        EXPECT_EQ(VwCharSeek(st.s, static_cast<int32_t>(pos), 0), 0);
        EXPECT_EQ(st.tell(), pos);
        EXPECT_EQ(st.get(), st.byteAt(pos));
    }
    EXPECT_TRUE(st.file.calls().empty());

    // One past the buffer: the host file is moved, and the refill finds it there.
    EXPECT_EQ(VwCharSeek(st.s, 2048, 0), 0);
    EXPECT_EQ(st.tell(), 2048u);
    ASSERT_EQ(st.file.calls().size(), 1u);
    expectSeek(st.file.calls()[0], 0, 2048);
    EXPECT_EQ(st.get(), st.byteAt(2048));
    ASSERT_EQ(st.file.calls().size(), 3u);
    expectCall(st.file.calls()[1], HostOp::Tell);
    expectRead(st.file.calls()[2], 2048);
}

struct WhenceCase {
    int32_t whence;
    int32_t offset;
    uint32_t position;
};

void PrintTo(const WhenceCase& c, std::ostream* os) {
    *os << "whence " << c.whence << " offset " << c.offset;
}

class StreamWhence : public testing::TestWithParam<WhenceCase> {};

// After 10 bytes of a 5000-byte file; every target lies in the buffer.
TEST_P(StreamWhence, MovesRelativeToItsOrigin) {
    const WhenceCase& c = GetParam();
    Stream st(pattern(5000));
    st.skip(10);
    st.file.clearCalls();
    EXPECT_EQ(VwCharSeek(st.s, c.offset, c.whence), 0);
    EXPECT_EQ(st.tell(), c.position);
    EXPECT_TRUE(st.file.calls().empty());
    EXPECT_EQ(st.get(), st.byteAt(c.position));
}

INSTANTIATE_TEST_SUITE_P(Whence, StreamWhence,
                         testing::Values(WhenceCase{0, 3, 3}, WhenceCase{1, 0, 10},
                                         WhenceCase{1, -1, 9}, WhenceCase{1, 25, 35},
                                         WhenceCase{1, -10, 0}, WhenceCase{3, 7, 7},
                                         WhenceCase{-1, 7, 7}, WhenceCase{65536 + 1, 0, 10},
                                         WhenceCase{65535, 7, 7}, WhenceCase{-65536, 7, 7}));

TEST(Stream, SeekToTheEnd) {
    Stream st(pattern(5000));
    EXPECT_EQ(VwCharSeek(st.s, 0, 2), 0);
    EXPECT_EQ(st.tell(), 5000u);
    const auto& calls = st.file.calls();
    ASSERT_EQ(calls.size(), 3u);
    expectSeek(calls[0], 2, 0);
    expectCall(calls[1], HostOp::Tell);
    expectSeek(calls[2], 0, 5000);
    EXPECT_EQ(st.get(), -1);
    EXPECT_EQ(st.tell(), 5001u);
}

// Whence 2 with -10 lands inside the loaded last buffer, so no Seek to the
// position; the refill after the last ten bytes finds the host file at 4990
// and moves it to 5000 before its Read.
TEST(Stream, SeekFromTheEndIntoTheLastBuffer) {
    Stream st(pattern(5000));
    ASSERT_EQ(VwCharSeek(st.s, 4096, 0), 0);
    EXPECT_EQ(st.get(), st.byteAt(4096));
    st.file.clearCalls();

    EXPECT_EQ(VwCharSeek(st.s, -10, 2), 0);
    EXPECT_EQ(st.tell(), 4990u);
    ASSERT_EQ(st.file.calls().size(), 2u);
    expectSeek(st.file.calls()[0], 2, -10);
    expectCall(st.file.calls()[1], HostOp::Tell);
    EXPECT_EQ(st.file.calls()[1].position, 4990u);

    st.file.clearCalls();
    st.skip(10);
    EXPECT_TRUE(st.file.calls().empty());
    EXPECT_EQ(st.get(), -1);
    const auto& calls = st.file.calls();
    ASSERT_EQ(calls.size(), 3u);
    expectCall(calls[0], HostOp::Tell);
    EXPECT_EQ(calls[0].position, 4990u);
    expectSeek(calls[1], 0, 5000);
    expectRead(calls[2], 5000);
}

// A failed seek from the end leaves the stream as it was.
TEST(Stream, FailedSeekFromTheEndChangesNothing) {
    for (HostOp failing : {HostOp::Seek, HostOp::Tell}) {
        Stream st(pattern(5000));
        st.skip(10);
        st.file.failNth(failing, 1);
        EXPECT_EQ(VwCharSeek(st.s, -100, 2), -1);
        EXPECT_EQ(st.tell(), 10u);
        st.file.clearCalls();
        EXPECT_EQ(st.get(), st.byteAt(10));
        EXPECT_TRUE(st.file.calls().empty());
    }
}

// A failed Seek outside the buffer still sets the position; the next refill
// repeats the seek.
TEST(Stream, FailedSeekOutsideTheBufferIsRepeatedByTheRefill) {
    Stream st(pattern(5000));
    st.skip(10);
    st.file.failNth(HostOp::Seek, 1);
    EXPECT_EQ(VwCharSeek(st.s, 3000, 0), -1);
    EXPECT_EQ(st.tell(), 3000u);
    st.file.clearCalls();
    EXPECT_EQ(st.get(), st.byteAt(3000));
    const auto& calls = st.file.calls();
    ASSERT_EQ(calls.size(), 3u);
    expectCall(calls[0], HostOp::Tell);
    expectSeek(calls[1], 0, 3000);
    expectRead(calls[2], 3000);
}

// A failed Read is the end of the data, though the host left its count
// alone; the next get tries the same position again.
TEST(Stream, FailedReadDuringRefillIsTheEnd) {
    Stream st(pattern(5000));
    st.skip(2048);
    st.file.failNth(HostOp::Read, 1);
    EXPECT_EQ(st.get(), -1);
    EXPECT_EQ(st.tell(), 2049u);
    EXPECT_EQ(st.get(), st.byteAt(2048));
    EXPECT_EQ(st.tell(), 2049u);
    EXPECT_EQ(st.get(), st.byteAt(2049));
}

// Mended: when the refill's Tell fails, the position it would compare is
// unknown, so the host file is always sought to the buffer's new base.
TEST(Stream, RefillWhoseTellFailsSeeksToBase) {
    for (std::optional<uint32_t> answer :
         {std::optional<uint32_t>{}, std::optional<uint32_t>{2048}, std::optional<uint32_t>{0}}) {
        Stream st(pattern(5000));
        st.skip(2048);
        ASSERT_EQ(st.file.position(), 2048u);
        st.file.failNth(HostOp::Tell, 1);
        st.file.setFailedTellAnswer(answer);
        st.file.clearCalls();
        EXPECT_EQ(st.get(), st.byteAt(2048));
        const auto& calls = st.file.calls();
        ASSERT_EQ(calls.size(), 3u) << "answer " << answer.value_or(0xFFFFFFFF);
        expectCall(calls[0], HostOp::Tell);
        EXPECT_EQ(calls[0].result, -1);
        expectSeek(calls[1], 0, 2048);
        expectRead(calls[2], 2048);
    }
}

// Mended: the count of gets past the end stops instead of wrapping into a
// count of buffered bytes, so every get still gives -1 and nothing beyond
// the buffer is read.
TEST(Stream, GetsPastTheEndNeverWrap) {
    Stream st(pattern(10));
    st.skip(10);
    uint32_t previous = st.tell();
    for (int n = 1; n <= 40000; ++n) {
        ASSERT_EQ(st.get(), -1) << "get " << n << " past the end";
        uint32_t now = st.tell();
        if (n <= 100) {
            ASSERT_EQ(now, 10u + static_cast<uint32_t>(n));
        }
        ASSERT_GE(now, previous) << "get " << n;
        ASSERT_LE(now, 10u + 40000u);
        previous = now;
    }
    EXPECT_EQ(st.get(), -1);
    EXPECT_EQ(st.tell(), previous);  // stopped growing
    EXPECT_EQ(VwCharSeek(st.s, 4, 0), 0);
    EXPECT_EQ(st.get(), st.byteAt(4));
}

TEST(Stream, RelatedFileOpensAsAStreamOfItsOwn) {
    Stream st(pattern(5000));
    st.file.addOpenable(OPEN_PATH, "rel.db", {5, 6, 7});
    st.skip(2);

    CharStream* rel = VwCharBlockOpen(st.s, "rel.db", 0x77);
    ASSERT_NE(rel, VW_CHAR_OPEN_FAILED);
    ASSERT_NE(rel, nullptr);
    ASSERT_EQ(st.file.opened().size(), 1u);
    MemoryFile& relFile = *st.file.opened()[0];
    EXPECT_EQ(VwCharTell(rel), 0u);
    EXPECT_EQ(smd::io::getByte(rel), 5);
    EXPECT_EQ(smd::io::getByte(rel), 6);
    EXPECT_EQ(st.get(), st.byteAt(2));  // the first stream is untouched
    EXPECT_EQ(smd::io::getByte(rel), 7);
    EXPECT_EQ(smd::io::getByte(rel), -1);

    EXPECT_EQ(VwCharBlockClose(rel), 0);
    EXPECT_TRUE(relFile.closed());
    EXPECT_EQ(relFile.count(HostOp::Close), 1u);
    EXPECT_FALSE(st.file.closed());
}

TEST(Stream, RelatedFileThatCannotBeOpened) {
    Stream st(pattern(100));
    EXPECT_EQ(VwCharBlockOpen(st.s, "missing.db", 0), VW_CHAR_OPEN_FAILED);
    EXPECT_EQ(st.file.count(HostOp::Open), 2u);  // by path, then beside the file
    EXPECT_EQ(VwCharBlockOpen(st.s, "", 0), VW_CHAR_OPEN_FAILED);
    EXPECT_EQ(st.file.count(HostOp::Open), 2u);
}

}  // namespace
