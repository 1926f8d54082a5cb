// SPDX-License-Identifier: MIT
// The five wrappers over the host's block file operations.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "smdfilter.h"
#include "support/recording_host.h"

namespace {

using smdtest::HostCall;
using smdtest::HostOp;
using smdtest::MemoryFile;

// The values run 1, 8, 15 and so on. As 7 is odd, they repeat only after 256 bytes, so data taken
// from a wrong nearby offset does not match.
std::vector<uint8_t> someBytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// A name as the caller gives it, and the part after its last slash, backslash or colon that the
// sibling request must carry.
struct BaseNameCase {
    const char* name;
    const char* base;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in its messages instead of
// the bytes of the struct.
void PrintTo(const BaseNameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class BlockOpenBaseName : public testing::TestWithParam<BaseNameCase> {};

// OPEN_PATH fails, so the base name is asked for beside the parent.
TEST_P(BlockOpenBaseName, AsksForTheBaseNameBesideTheParent) {
    MemoryFile parent(someBytes(16));
    // Only the sibling is registered, so the first request has nothing to open and the second one
    // has.
    parent.addOpenable(OPEN_SIBLING, GetParam().base, {1, 2, 3});
    std::string name = GetParam().name;

    // The third argument is a value that stands out: both recorded requests must still carry 1 in
    // openArg4, so it does not reach the host there.
    BlockFile* opened = VwBlockOpen(parent.handle(), name.c_str(), 0x1234);

    // This has to be an ASSERT, because the next line indexes the list and must not run when
    // nothing was opened.
    ASSERT_EQ(parent.opened().size(), 1u);
    EXPECT_EQ(opened, parent.opened()[0]->handle());
    const auto& calls = parent.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, HostOp::Open);
    EXPECT_EQ(calls[0].openKind, uint32_t{OPEN_PATH});
    EXPECT_EQ(calls[0].openRequest, name.c_str());  // the caller's name, not a copy
    EXPECT_EQ(calls[0].openName, name);
    EXPECT_EQ(calls[0].openArg4, 1u);
    EXPECT_EQ(calls[0].result, -1);
    EXPECT_EQ(calls[1].op, HostOp::Open);
    EXPECT_EQ(calls[1].openKind, uint32_t{OPEN_SIBLING});
    EXPECT_EQ(calls[1].openName, GetParam().base);
    EXPECT_EQ(calls[1].openParent, parent.handle());
    EXPECT_EQ(calls[1].openArg4, 1u);
    EXPECT_EQ(calls[1].result, 0);
}

// The mixed names put each of the three separators last in turn, so the last one of any kind has
// to win. "a/b/" leaves an empty base name, which is still asked for beside the parent, unlike an
// empty name as a whole.
INSTANTIATE_TEST_SUITE_P(Names, BlockOpenBaseName,
                         testing::Values(BaseNameCase{"a/b/cust.db", "cust.db"},
                                         BaseNameCase{"a\\b\\cust.db", "cust.db"},
                                         BaseNameCase{"c:cust.db", "cust.db"},
                                         BaseNameCase{"a/b\\c:cust.db", "cust.db"},
                                         BaseNameCase{"a:b\\c/cust.db", "cust.db"},
                                         BaseNameCase{"/cust.db", "cust.db"},
                                         BaseNameCase{"cust.db", "cust.db"},
                                         BaseNameCase{"a/b/", ""}, BaseNameCase{"x", "x"}));

TEST(BlockOpen, EmptyNameFailsWithoutCallingTheHost) {
    MemoryFile parent(someBytes(16));
    // Both kinds of request would succeed for the empty name, so the failure can only come from
    // the wrapper itself, before it calls the host.
    parent.addOpenable(OPEN_PATH, "", {1});
    parent.addOpenable(OPEN_SIBLING, "", {1});
    EXPECT_EQ(VwBlockOpen(parent.handle(), "", 0), VW_BLOCK_OPEN_FAILED);
    EXPECT_TRUE(parent.calls().empty());
}

TEST(BlockOpen, PathThatOpensIsAskedForOnce) {
    MemoryFile parent(someBytes(16));
    parent.addOpenable(OPEN_PATH, "dir/other.db", {9, 8, 7});
    // The sibling could be opened too, but with other contents. The bytes 9, 8, 7 and the single
    // call show that the path won and that no second request followed.
    parent.addOpenable(OPEN_SIBLING, "other.db", {1});

    BlockFile* opened = VwBlockOpen(parent.handle(), "dir/other.db", 0);

    ASSERT_EQ(parent.opened().size(), 1u);
    EXPECT_EQ(opened, parent.opened()[0]->handle());
    EXPECT_EQ(parent.opened()[0]->bytes(), (std::vector<uint8_t>{9, 8, 7}));
    ASSERT_EQ(parent.calls().size(), 1u);
    EXPECT_EQ(parent.calls()[0].openKind, uint32_t{OPEN_PATH});
    EXPECT_EQ(parent.calls()[0].openArg4, 1u);
    // The new file has a call list of its own. It stays empty, so opening neither reads, seeks nor
    // closes the file it returns.
    EXPECT_TRUE(parent.opened()[0]->calls().empty());
}

// Nothing is registered, so both requests fail. The count of 2 shows that each kind is tried once,
// without a retry.
TEST(BlockOpen, FailsWhenNeitherRequestOpens) {
    MemoryFile parent(someBytes(16));
    EXPECT_EQ(VwBlockOpen(parent.handle(), "a/b/cust.db", 0), VW_BLOCK_OPEN_FAILED);
    ASSERT_EQ(parent.count(HostOp::Open), 2u);
    EXPECT_EQ(parent.calls()[1].openKind, uint32_t{OPEN_SIBLING});
}

// The SiblingSpec holds 255 characters and the NUL: a longer base name is
// refused after the failed OPEN_PATH, and nothing is sent beside the parent.
TEST(BlockOpen, BaseNameLongerThan255IsRefused) {
    // 256 is the first length past the limit. The larger ones would show a check that looks at
    // only part of the length, or a copy that runs over.
    for (size_t length : {256u, 300u, 5000u}) {
        MemoryFile parent(someBytes(16));
        std::string name = "dir/" + std::string(length, 'n');
        // The directory part "dir/" has 4 characters, so substr(4) is the whole base name. With it
        // registered, a request sent beside the parent would succeed and be noticed.
        parent.addOpenable(OPEN_SIBLING, name.substr(4), {1});
        EXPECT_EQ(VwBlockOpen(parent.handle(), name.c_str(), 0), VW_BLOCK_OPEN_FAILED) << length;
        ASSERT_EQ(parent.calls().size(), 1u) << length;
        EXPECT_EQ(parent.calls()[0].openKind, uint32_t{OPEN_PATH});
        EXPECT_EQ(parent.count(HostOp::Open), 1u);
    }
}

TEST(BlockOpen, BaseNameOf255Fits) {
    MemoryFile parent(someBytes(16));
    // The longest base name that is accepted, the counterpart of the 256 case above. The recorded
    // name is compared in full, so a lost last character would show.
    std::string base(255, 'n');
    parent.addOpenable(OPEN_SIBLING, base, {1});
    BlockFile* opened = VwBlockOpen(parent.handle(), ("dir\\" + base).c_str(), 0);
    ASSERT_EQ(parent.opened().size(), 1u);
    EXPECT_EQ(opened, parent.opened()[0]->handle());
    ASSERT_EQ(parent.calls().size(), 2u);
    EXPECT_EQ(parent.calls()[1].openName, base);
}

TEST(BlockClose, AlwaysReturnsZero) {
    // In the second pass the host's close fails and the log holds -1, yet the wrapper's result
    // stays 0. Callers therefore cannot learn of a failed close from it.
    for (bool fails : {false, true}) {
        MemoryFile file(someBytes(16));
        if (fails) file.failNth(HostOp::Close, 1);
        EXPECT_EQ(VwBlockClose(file.handle()), 0);
        ASSERT_EQ(file.calls().size(), 1u);
        EXPECT_EQ(file.calls()[0].op, HostOp::Close);
        EXPECT_EQ(file.calls()[0].result, fails ? -1 : 0);
    }
}

// The count is written as 16 bits; the guard word after it shows a wider store.
struct CountAndGuard {
    // The start value is neither 0 nor a count expected below, so a count that was never written
    // shows up as a mismatch.
    uint16_t count = 0x7777;
    uint16_t guard = 0xBEEF;
};

// The size passed in, the length of the file, the size the host must be asked for and the count
// that must come back.
struct ReadCase {
    uint32_t size;
    uint32_t fileSize;
    uint32_t expectWanted;
    uint16_t expectCount;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << "size " << c.size << " of " << c.fileSize << " bytes";
}

class BlockRead : public testing::TestWithParam<ReadCase> {};

// A size of 65541 is 0x10005, so the host is asked for 5 bytes. A caller that needs more than
// 65535 has to split the read.
TEST_P(BlockRead, PassesTheLow16BitsOfTheSize) {
    const ReadCase& c = GetParam();
    MemoryFile file(someBytes(c.fileSize));
    // The buffer is larger than any 16-bit size can fill, so even the 65535-byte case stays inside
    // it.
    std::vector<uint8_t> dest(65536 + 16, 0);
    CountAndGuard out;

    EXPECT_EQ(VwBlockRead(file.handle(), dest.data(), c.size, &out.count), 0);

    ASSERT_EQ(file.calls().size(), 1u);
    EXPECT_EQ(file.calls()[0].op, HostOp::Read);
    EXPECT_EQ(file.calls()[0].wanted, c.expectWanted);
    EXPECT_EQ(out.count, c.expectCount);
    EXPECT_EQ(out.guard, 0xBEEF);
    // Only the bytes that were counted are compared. Where the expected count is 0 this holds
    // trivially, and the checks above carry the case.
    EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + c.expectCount, file.bytes().begin()));
}

// A size of 65536 has low bits of 0, and the host is still called, with 0 bytes wanted. In the
// 65535 case the file is longer than the request, so the size and not the end of the file sets the
// count.
INSTANTIATE_TEST_SUITE_P(Sizes, BlockRead,
                         testing::Values(ReadCase{5, 100, 5, 5}, ReadCase{65536 + 5, 100, 5, 5},
                                         ReadCase{65536, 100, 0, 0},
                                         ReadCase{65535, 70000, 65535, 65535},
                                         ReadCase{200, 100, 200, 100},  // short at the end
                                         ReadCase{10, 0, 10, 0}));

// The host hands out 3 of the 50 bytes. The wrapper returns 0 with a count of 3 and does not read
// on to fill the rest, so callers must look at the count.
TEST(BlockRead, PassesOnAShortRead) {
    MemoryFile file(someBytes(100));
    file.setShortReads(3);
    uint8_t dest[50];
    uint16_t count = 0;
    EXPECT_EQ(VwBlockRead(file.handle(), dest, 50, &count), 0);
    EXPECT_EQ(count, 3);
}

TEST(BlockRead, FailedReadGivesMinusOneAndCountZero) {
    // The count starts at 0x7777, so finding 0 means that it was written during the call. Both
    // host settings must end the same way, so callers can rely on the count after a failure.
    for (bool leavesCount : {true, false}) {
        MemoryFile file(someBytes(100));
        file.setFailedReadLeavesCount(leavesCount);
        file.failNth(HostOp::Read, 1);
        uint8_t dest[50];
        CountAndGuard out;
        EXPECT_EQ(VwBlockRead(file.handle(), dest, 50, &out.count), -1);
        EXPECT_EQ(out.count, 0) << "leavesCount " << leavesCount;
        EXPECT_EQ(out.guard, 0xBEEF);
    }
}

// The arguments as the caller passes them, and the whence that the host must see, which is the low
// 16 bits of the caller's.
struct SeekCase {
    int32_t offset;
    uint32_t whence;
    uint32_t hostWhence;
};

void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << "offset " << c.offset << " whence " << c.whence;
}

class BlockSeek : public testing::TestWithParam<SeekCase> {};

// The wrapper takes offset before whence; the host takes whence first.
TEST_P(BlockSeek, SwapsTheArgumentsForTheHost) {
    const SeekCase& c = GetParam();
    MemoryFile file(someBytes(1000));
    file.setPosition(500);
    EXPECT_EQ(VwBlockSeek(file.handle(), c.offset, c.whence), 0);
    ASSERT_EQ(file.calls().size(), 1u);
    EXPECT_EQ(file.calls()[0].op, HostOp::Seek);
    EXPECT_EQ(file.calls()[0].whence, c.hostWhence);
    EXPECT_EQ(file.calls()[0].offset, c.offset);
}

// 65536 + 2 must arrive as 2 and 0xFFFF0000 as 0, while negative offsets keep their sign and full
// width.
INSTANTIATE_TEST_SUITE_P(Arguments, BlockSeek,
                         testing::Values(SeekCase{100, 2, 2}, SeekCase{-10, 2, 2},
                                         SeekCase{100, 0, 0}, SeekCase{-7, 1, 1},
                                         SeekCase{7, 65536 + 2, 2}, SeekCase{7, 0xFFFF0000u, 0}));

TEST(BlockSeek, FailedSeekGivesMinusOne) {
    MemoryFile file(someBytes(1000));
    // Only the first seek is set to fail. The same call then succeeds and moves to 10, so a
    // failure leaves nothing behind that blocks the next seek.
    file.failNth(HostOp::Seek, 1);
    EXPECT_EQ(VwBlockSeek(file.handle(), 10, 0), -1);
    EXPECT_EQ(VwBlockSeek(file.handle(), 10, 0), 0);
    EXPECT_EQ(file.position(), 10u);
}

TEST(BlockTell, GivesThePositionOrAllBitsSet) {
    MemoryFile file(someBytes(1000));
    file.setPosition(777);
    EXPECT_EQ(VwBlockTell(file.handle()), 777u);
    // Set after the first tell has succeeded, so the failure meant here is that of the next one.
    file.failNth(HostOp::Tell, 1);
    // The host's answer of 5 looks like a real position. The wrapper must go by the failure and
    // return VW_TELL_FAILED instead of passing it on.
    file.setFailedTellAnswer(5);
    EXPECT_EQ(VwBlockTell(file.handle()), VW_TELL_FAILED);
    EXPECT_EQ(file.count(HostOp::Tell), 2u);
}

}  // namespace
