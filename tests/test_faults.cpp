// SPDX-License-Identifier: MIT
// Host faults and allocation failure: a whole document read while the n-th
// call of Read, Seek or Tell fails, for every n the read reaches, also with
// short reads; the three allocations of the filter failing; damaged files
// that must not make the host spin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "filter/vs_smd.h"
#include "fuzz/filter_driver.h"
#include "support/document.h"
#include "support/recording_host.h"
#include "support/smd_writer.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SMD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define SMD_SANITIZED 1
#endif
#endif

namespace {

using smdfuzz::Op;
using smdfuzz::Scenario;
using smdtest::Cell;

// Five records over four columns, one empty field in each record, a filler
// block in the chain: a few hundred host calls when read a byte at a time.
// The data start 0x900 has a low byte of 0, so that a header whose bytes
// shift by one (after a failed Read the refill reads the same place again)
// still gives a data start that the open takes.
std::vector<uint8_t> smallDocument(bool fixed) {
    smdtest::SmdWriter w;
    w.dataStart(0x900)
        .fixedWidth(fixed ? 1 : 0)
        .column("name", 1, 8)
        .column("price", 3, 8)
        .column("day", 5, 10)
        .column("code", 2, 5);
    w.record({Cell::text("Ann~Lee"), Cell::number(1.5), Cell::date(36525), Cell::null()});
    w.record({Cell::text("exactly8"), Cell::null(), Cell::date(1), Cell::text("ABCDE")});
    w.filler(0x80, 6);
    w.record({Cell::null(), Cell::number(-2), Cell::date(2), Cell::text("x")});
    w.record({Cell::text(""), Cell::number(3), Cell::null().status(3), Cell::text("yz")});
    w.filler(0x40, 0);
    w.record({Cell::text("last"), Cell::number(4), Cell::date(4), Cell::null()});
    return w.build();
}

struct HostCase {
    const char* name;
    bool fixed;
    uint32_t shortReads;
    bool stops;  // stop after every second record, save after the first stop, reread one
};

void PrintTo(const HostCase& hc, std::ostream* os) { *os << hc.name; }

Scenario scenarioFor(const HostCase& hc) {
    Scenario s;
    s.file = smallDocument(hc.fixed);
    s.shortReads = hc.shortReads;
    if (hc.stops) {
        s.stopEvery = 2;
        s.saves = true;
        s.saveAfter = 2;
        s.rereadIndex = 1;
    }
    return s;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

class HostFaults : public testing::TestWithParam<HostCase> {};

// Reading in pieces of 1, 7 or 2047 bytes delivers what whole reads deliver
// (checkScenario compares the two), and the clean read itself is sound.
TEST_P(HostFaults, CleanReadIsSoundAndShortReadsChangeNothing) {
    Scenario s = scenarioFor(GetParam());
    smdfuzz::Run run = smdfuzz::runScenario(s);
    EXPECT_EQ(run.problems, std::vector<std::string>{});
    size_t records = 0;
    for (const smdtest::OutputEvent& e : run.events)
        records += e.id == SO_END_MARK && e.a == EM_RECORD_END;
    EXPECT_GE(records, 5u);
    EXPECT_EQ(joined(smdfuzz::checkScenario(s)), "");
}

// For each of Read, Seek and Tell and every n up to the number of calls the
// clean read makes, the n-th call fails: every routine still gives one of its
// own results, the walk ends, no record beyond the declared five reaches the
// host and every record has its one cell per value column (see
// checkDelivery); the sanitizer build adds that nothing is read out of
// bounds.
TEST_P(HostFaults, EveryFailingCallIsSurvived) {
    const Scenario clean = scenarioFor(GetParam());
    const smdfuzz::Run cleanRun = smdfuzz::runScenario(clean);
    size_t runs = 0;
    for (Op op : {Op::Read, Op::Seek, Op::Tell}) {
        const size_t calls = cleanRun.calls[static_cast<size_t>(op)];
        EXPECT_GT(calls, 0u);
        for (size_t n = 1; n <= calls; ++n) {
            Scenario s = clean;
            s.faultOp = op;
            s.faultAt = n;
            SCOPED_TRACE(std::string(op == Op::Read   ? "Read"
                                     : op == Op::Seek ? "Seek"
                                                      : "Tell") +
                         " call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
            EXPECT_EQ(joined(smdfuzz::checkScenario(s)), "");
            ++runs;
        }
    }
    RecordProperty("faulty_reads", static_cast<int>(runs));
}

const HostCase kHostCases[] = {
    {"variable_whole", false, 0, false},
    {"variable_1", false, 1, false},
    {"variable_7", false, 7, false},
    {"variable_2047", false, 2047, false},
    {"fixed_whole", true, 0, false},
    {"fixed_1", true, 1, false},
    {"fixed_7", true, 7, false},
    {"fixed_2047", true, 2047, false},
    {"stops_variable_1", false, 1, true},
    {"stops_fixed_7", true, 7, true},
    {"stops_variable_whole", false, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Hosts, HostFaults, testing::ValuesIn(kHostCases),
                         [](const testing::TestParamInfo<HostCase>& info) {
                             return std::string(info.param.name);
                         });

// A hostile file must not make the reader ask the host once per byte of a
// value that lies past the end of the file: fifty empty number fields of
// width 32767 in a record that holds only its status bytes. Every skipped
// byte past the end is a get that finds no data; asking the host again for
// each would make a few kilobytes of file cost millions of host calls per
// record.
TEST(DamagedFiles, WideEmptyValuesPastTheEndCostNoHostCallPerByte) {
    smdtest::SmdWriter w;
    for (int i = 0; i < 50; ++i) w.column("n" + std::to_string(i), 3, 32767);
    w.block(0x00, std::vector<uint8_t>(50, 9));
    w.block(0x00, std::vector<uint8_t>(50, 9));
    const std::vector<uint8_t> bytes = w.build();

    Scenario s;
    s.file = bytes;
    s.rereads = false;
    smdfuzz::Run run = smdfuzz::runScenario(s);
    EXPECT_EQ(run.problems, std::vector<std::string>{});
    size_t calls = 0;
    for (size_t n : run.calls) calls += n;
    EXPECT_LT(calls, 10000u) << "two records of " << bytes.size() << " bytes";
}

// The Read calls of a clean run of doc's file whose first byte lies in
// [from, to), counted from 1 among all its Read calls.
std::vector<size_t> readsStartingIn(const smdtest::MemoryFile& file, uint32_t from, uint32_t to) {
    std::vector<size_t> picked;
    size_t n = 0;
    for (const smdtest::HostCall& call : file.calls()) {
        if (call.op != smdtest::HostOp::Read) continue;
        ++n;
        if (call.position >= from && call.position < to) picked.push_back(n);
    }
    return picked;
}

// One failed host Read while an empty value is skipped: the skip goes on by
// the byte rule (the failed get counts as a byte, the next get reads the same
// place again), so the text after it starts one byte early. It must not take
// the failure for the end of the file and hand the skipped bytes on as the
// text.
TEST(HostFaultsInValues, FailedReadInsideASkipDoesNotEndIt) {
    smdtest::SmdWriter w;
    w.column("wide", 3, 3000).column("word", 1, 20);
    std::vector<uint8_t> body = {9, 0};
    body.insert(body.end(), 2999, 'S');
    body.push_back('Z');
    for (char c : std::string("HELLO")) body.push_back(static_cast<uint8_t>(c));
    body.push_back(0);
    w.block(0x00, body);
    const uint32_t skipFrom = w.recordPositions()[0] + 2, skipTo = skipFrom + 3000;

    smdtest::Document clean(w.build());
    ASSERT_EQ(clean.run(), std::vector<int32_t>{1});
    EXPECT_EQ(describe(clean.cells()),
              (std::vector<std::string>{smdtest::kNull, smdtest::text("HELLO")}));
    const std::vector<size_t> reads = readsStartingIn(clean.file(), skipFrom, skipTo);
    ASSERT_FALSE(reads.empty());

    for (size_t n : reads) {
        smdtest::Document doc(w.build());
        doc.file().failNth(smdtest::HostOp::Read, n);
        EXPECT_EQ(doc.run(), std::vector<int32_t>{1});
        EXPECT_EQ(describe(doc.cells()),
                  (std::vector<std::string>{smdtest::kNull, smdtest::text("ZHELLO")}))
            << "Read " << n << " fails";
    }
}

// A failed host Read inside the field count, the layout byte or a column
// descriptor is read again, so the table keeps its columns, their widths and
// types and its layout, and every value stays in its own column; only bytes
// past the end of the file make a descriptor cut.
TEST(HostFaultsInValues, FailedReadInsideTheLayoutKeepsTheColumns) {
    smdtest::SmdWriter w;
    w.column("first name", 1, 12).column("amount", 3, 8).column("city", 2, 10);
    w.record({Cell::text("Ann"), Cell::number(2.5), Cell::text("Oslo")});
    w.record({Cell::text("Bo"), Cell::null(), Cell::text("Rome")});
    const uint32_t layoutFrom = 0x820, descTo = 0x838 + 3 * 28;

    auto readAll = [&](std::optional<size_t> failing) {
        smdtest::Document doc(w.build());
        doc.file().setShortReads(1);
        if (failing) doc.file().failNth(smdtest::HostOp::Read, *failing);
        doc.run();
        std::vector<std::string> seen = describe(doc.events());
        for (const smdtest::OutputEvent& e : doc.out().byId(SO_COLUMN_DESC)) {
            seen.push_back("width:" + std::to_string(e.desc.displayWidth) +
                           " kind:" + std::to_string(e.desc.cellKind));
        }
        return std::pair{seen, readsStartingIn(doc.file(), layoutFrom, descTo)};
    };
    const auto [cleanEvents, reads] = readAll(std::nullopt);
    ASSERT_EQ(reads.size(), 3u + 3 * 28);
    for (size_t n : reads) EXPECT_EQ(readAll(n).first, cleanEvents) << "Read " << n << " fails";
}

// ---------------------------------------------------------------------------
// Allocation failure. The filter allocates with the C library's malloc; this
// executable puts its own malloc in front of it, which, while armed, fails
// the n-th allocation of one of the filter's records (an instance record or
// a stream; the allocation is told by its size, since the library may reach
// malloc by a tail call that leaves no return address inside it). A
// sanitizer brings its own allocator, so there these tests are skipped.

#ifndef SMD_SANITIZED

int allocationsToFail = 0;  // armed while positive: the n-th one from now fails

class FailingAllocation {
  public:
    explicit FailingAllocation(int nth) { allocationsToFail = nth; }
    ~FailingAllocation() { allocationsToFail = 0; }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
    bool happened() const { return allocationsToFail == 0; }
};

}  // namespace

extern "C" void* __libc_malloc(size_t size);

extern "C" void* malloc(size_t size) {
    if (allocationsToFail > 0 && (size == sizeof(SmdProc) || size == sizeof(CharStream)) &&
        --allocationsToFail == 0)
        return nullptr;
    return __libc_malloc(size);
}

namespace {

#define SKIP_UNDER_SANITIZERS()
#else
#define SKIP_UNDER_SANITIZERS() \
    GTEST_SKIP() << "malloc cannot be replaced beside a sanitizer's own allocator"
#endif

TEST(AllocationFailure, AllocProcReturnsNull) {
    SKIP_UNDER_SANITIZERS();
#ifndef SMD_SANITIZED
    VwRtn table[RTN_TABLE_SIZE] = {};
    VwGetRtns(table, 19);
    SmdProc* proc = nullptr;
    {
        FailingAllocation fail(1);
        proc = reinterpret_cast<SmdProc* (*)()>(table[RTN_ALLOC_PROC])();
        EXPECT_TRUE(fail.happened());
    }
    EXPECT_EQ(proc, nullptr);
#endif
}

TEST(AllocationFailure, LocalUpWritesANullStreamAndStillResetsTheSlots) {
    SKIP_UNDER_SANITIZERS();
#ifndef SMD_SANITIZED
    using LocalUpFn = void (*)(BlockFile*, CharStream**, SmdProc*);
    VwRtn table[RTN_TABLE_SIZE] = {};
    VwGetRtns(table, 19);
    auto localUp = reinterpret_cast<LocalUpFn>(table[RTN_LOCAL_UP]);
    SmdProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    smdtest::MemoryFile file(smallDocument(false));
    // A first document, given back, leaves an installed routine in a slot.
    CharStream* stream = nullptr;
    localUp(file.handle(), &stream, proc);
    ASSERT_NE(stream, nullptr);
    BlockFile* back = nullptr;
    VwLocalDown(stream, &back, proc);
    VwSetSoRtn(SO_CELL_VALUE, reinterpret_cast<SoRtn>(&VwStreamOpen), proc);

    {
        FailingAllocation fail(1);
        localUp(file.handle(), &stream, proc);
        EXPECT_TRUE(fail.happened());
    }
    EXPECT_EQ(stream, nullptr);
    for (SoRtn slot : proc->outputs) EXPECT_EQ(slot, reinterpret_cast<SoRtn>(&SODummy));
    EXPECT_EQ(file.calls().size(), 0u);
    VwFreeProc(proc);
#endif
}

TEST(AllocationFailure, CharBlockOpenReturnsMinusOneAndClosesTheRelatedFile) {
    SKIP_UNDER_SANITIZERS();
#ifndef SMD_SANITIZED
    smdtest::MemoryFile parent(smallDocument(false));
    parent.addOpenable(OPEN_PATH, "memo.smt", smallDocument(true));
    CharStream* stream = VwBlockToChar(parent.handle());
    ASSERT_NE(stream, nullptr);
    CharStream* related = nullptr;
    {
        FailingAllocation fail(1);
        related = VwCharBlockOpen(stream, "memo.smt", 0);
        EXPECT_TRUE(fail.happened());
    }
    EXPECT_EQ(related, VW_CHAR_OPEN_FAILED);
    ASSERT_EQ(parent.opened().size(), 1u);
    EXPECT_EQ(parent.opened()[0]->count(smdtest::HostOp::Close), 1u);

    // With memory again the same open succeeds.
    related = VwCharBlockOpen(stream, "memo.smt", 0);
    ASSERT_NE(related, VW_CHAR_OPEN_FAILED);
    EXPECT_EQ(VwCharBlockClose(related), 0);
    EXPECT_EQ(VwCharToBlock(stream), parent.handle());
#endif
}

// A host that gives up on a document whose instance or stream it cannot get,
// for every allocation of the filter failing in turn; once none fails the
// whole document is read.
TEST(AllocationFailure, EachAllocationOfADocumentFailingInTurn) {
    SKIP_UNDER_SANITIZERS();
#ifndef SMD_SANITIZED
    const std::vector<uint8_t> bytes = smallDocument(false);
    int failed = 0;
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        std::optional<smdtest::Document> host;
        bool happened = false, refused = false;
        {
            FailingAllocation fail(n);
            try {
                host.emplace(smdtest::MemoryFile::Borrowed{&bytes});
            } catch (const std::bad_alloc&) {
                refused = true;  // the host gives the document up
            }
            happened = fail.happened();
        }
        if (happened) {
            EXPECT_TRUE(refused);
            ++failed;
            continue;
        }
        ASSERT_FALSE(refused);
        EXPECT_EQ(host->open(), 0);
        EXPECT_EQ(host->section(), 0);
        EXPECT_EQ(host->read(), 1);
        EXPECT_EQ(host->out().recordEnds(), 5u);
        break;
    }
    EXPECT_EQ(failed, 2) << "the instance record and the stream";
#endif
}

}  // namespace
