// SPDX-License-Identifier: MIT
// Block chains that reach past 2 GiB and up to 4 GiB, in sparse files that
// cost a few megabytes: records at and beyond 2^31, a record block that ends
// exactly at 0x7FFFFFFF or at 4 GiB, and chains whose lengths wrap past 2^32
// and would lead the walk round for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/document.h"
#include "support/sparse_table.h"

namespace {

using namespace smdtest;
using Strings = std::vector<std::string>;

constexpr uint64_t k2GiB = uint64_t{1} << 31;
constexpr uint64_t k4GiB = uint64_t{1} << 32;

SmdWriter twoColumns(uint32_t records) {
    SmdWriter w;
    w.column("name", 1, 8).column("n", 3, 8).recordCount(records);
    return w;
}

std::vector<uint8_t> body(const SmdWriter& w, int i) {
    return w.recordBody({Cell::text("r" + std::to_string(i)), Cell::number(i)});
}

Strings recordReading(int i, uint64_t blockAt) {
    return {text("r" + std::to_string(i)), raw(double(i)),
            endAt(static_cast<uint32_t>(blockAt + 4))};
}

// Records laid one after the other from offset first, the chain from the data
// start to there made of fillers. Returns each record block's offset.
std::vector<uint64_t> putRecords(SparseBytes& file, const SmdWriter& w, uint64_t first, int n) {
    fillerChain(file, w.dataStartOffset(), first);
    std::vector<uint64_t> blocks;
    uint64_t at = first;
    for (int i = 0; i < n; ++i) {
        blocks.push_back(at);
        at = putRecord(file, at, body(w, i));
    }
    return blocks;
}

TEST(FarChains, RecordEndingAt0x7FFFFFFFIsDelivered) {
    SmdWriter w = twoColumns(1);
    SparseBytes file = sparseHeader(w);
    const std::vector<uint8_t> b = body(w, 7);
    const uint64_t blockAt = 0x7FFFFFFF - 4 - b.size();
    fillerChain(file, w.dataStartOffset(), blockAt);
    ASSERT_EQ(putRecord(file, blockAt, b), 0x7FFFFFFFu);

    Document doc(std::move(file));
    ASSERT_EQ(doc.open(), 0);
    doc.section();
    doc.events().clear();
    EXPECT_EQ(doc.readUntilDone(), std::vector<int32_t>{1});
    Strings want = recordReading(7, blockAt);
    want.push_back(kDataEnd);
    EXPECT_EQ(doc.reading(), want);
}

// Stopped after every record, the reading resumes at positions past 2^31,
// and so does a save taken there and restored into a fresh instance.
TEST(FarChains, RecordsPast2GiBResumeAfterEveryStopAndFromASave) {
    SmdWriter w = twoColumns(4);
    SparseBytes file = sparseHeader(w);
    const std::vector<uint64_t> blocks = putRecords(file, w, k2GiB - 8, 4);
    ASSERT_GT(blocks[1], k2GiB);

    Strings all;
    for (int i = 0; i < 4; ++i) {
        for (const std::string& s : recordReading(i, blocks[size_t(i)])) all.push_back(s);
    }

    Document doc(file);
    doc.out().endMarkAnswer = [](size_t, uint32_t) { return 1; };
    ASSERT_EQ(doc.open(), 0);
    doc.section();
    doc.events().clear();
    ASSERT_EQ(doc.read(), 0);
    ASSERT_EQ(doc.read(), 0);
    ASSERT_EQ(doc.tell(), 0);
    const SmdSave save = doc.getData();
    EXPECT_EQ(doc.readUntilDone(), (std::vector<int32_t>{0, 0, 1}));
    Strings want = all;
    want.push_back(kDataEnd);
    EXPECT_EQ(doc.reading(), want);

    Document resumed(file);
    ASSERT_EQ(resumed.open(), 0);
    resumed.section();
    resumed.setData(save);
    ASSERT_EQ(resumed.seek(), 0);
    resumed.events().clear();
    EXPECT_EQ(resumed.readUntilDone(), std::vector<int32_t>{1});
    Strings rest(all.begin() + 6, all.end());
    rest.push_back(kDataEnd);
    EXPECT_EQ(resumed.reading(), rest);
}

// A record block whose body ends exactly at 4 GiB is whole; its next block
// position wraps to 0, where the chain ends.
TEST(FarChains, RecordEndingAt4GiBIsDeliveredAndEndsTheChain) {
    SmdWriter w = twoColumns(3);
    SparseBytes file = sparseHeader(w);
    const std::vector<uint8_t> b = body(w, 1);
    const uint64_t blockAt = k4GiB - 4 - b.size();
    fillerChain(file, w.dataStartOffset(), blockAt);
    ASSERT_EQ(putRecord(file, blockAt, b), k4GiB);

    Document doc(std::move(file));
    ASSERT_EQ(doc.open(), 0);
    doc.section();
    doc.events().clear();
    EXPECT_EQ(doc.readUntilDone(), std::vector<int32_t>{1});
    Strings want = recordReading(1, blockAt);
    want.push_back(kDataEnd);
    EXPECT_EQ(doc.reading(), want);
}

// Nothing lies past 4 GiB: the stream never wraps round to the start of
// the file. A record block whose header ends exactly at 4 GiB has no body
// position and ends the chain; a record whose values run past 4 GiB gets
// nulls for them, not bytes from the start of the file.
TEST(FarChains, NothingIsReadPast4GiB) {
    for (int headerEndsAt4GiB : {1, 0}) {
        SCOPED_TRACE(headerEndsAt4GiB ? "header ends at 4 GiB" : "values run past 4 GiB");
        SmdWriter w = twoColumns(2);
        SparseBytes file = sparseHeader(w);
        std::vector<uint8_t> b = body(w, 3);
        const uint64_t blockAt = headerEndsAt4GiB ? k4GiB - 4 : k4GiB - 4 - 3;
        fillerChain(file, w.dataStartOffset(), blockAt);
        std::vector<uint8_t> block = blockHeader(0x00, static_cast<uint16_t>(b.size()));
        block.insert(block.end(), b.begin(), b.end());
        block.resize(k4GiB - blockAt);
        file.put(blockAt, block);
        // What a reader that wrapped round would find at the start of the file
        // (bytes that the header does not use).
        std::fill_n(file.pieces.at(0).begin(), 0x200, uint8_t{0x11});

        Document doc(std::move(file));
        ASSERT_EQ(doc.open(), 0);
        doc.section();
        doc.events().clear();
        EXPECT_EQ(doc.readUntilDone(10), std::vector<int32_t>{1});
        EXPECT_EQ(doc.read(), 1);
        Strings want;
        if (!headerEndsAt4GiB) want = {text("r"), kNull, endAt(static_cast<uint32_t>(blockAt + 4))};
        want.push_back(kDataEnd);
        want.push_back(kDataEnd);
        EXPECT_EQ(doc.reading(), want);
    }
}

// A filler chain that runs up to 2^32 and whose last length wraps back to
// the data start would be followed round and round. A next block at or
// below the block just read ends the chain: the reading ends with the
// records already delivered.
TEST(FarChains, ChainWrappingPast4GiBEnds) {
    struct Case {
        const char* name;
        int recordsBefore;  // record blocks at the data start, before the wrapping fillers
        uint64_t wrapTo;    // where the last filler leads: 0 the data start, 1 the first
                            // record's block, 2^32 offset 0
    };
    for (const Case& c :
         {Case{"in the open, back to the data start", 0, 0}, Case{"in the open, to 0", 0, k4GiB},
          Case{"after two records, back to the data start", 2, 0},
          Case{"after a record, back to that record's block", 1, 1}}) {
        SCOPED_TRACE(c.name);
        SmdWriter w = twoColumns(5);
        SparseBytes file = sparseHeader(w);
        std::vector<uint64_t> blocks;
        uint64_t at = w.dataStartOffset();
        for (int i = 0; i < c.recordsBefore; ++i) {
            blocks.push_back(at);
            at = putRecord(file, at, body(w, i));
        }
        // Fillers up to a last one near 4 GiB whose length wraps.
        const uint64_t last = k4GiB - 0x100;
        fillerChain(file, at, last);
        uint64_t target = c.wrapTo == 0 ? w.dataStartOffset() : c.wrapTo == 1 ? blocks[0] : 0;
        uint64_t length = (target + k4GiB - (last + 4)) % k4GiB;
        ASSERT_LE(length, 0xFFFFu);
        file.put(last, blockHeader(0x40, static_cast<uint16_t>(length)));

        Document doc(std::move(file));
        ASSERT_EQ(doc.open(), 0);
        doc.section();
        doc.events().clear();
        EXPECT_EQ(doc.readUntilDone(10), std::vector<int32_t>{1});
        Strings want;
        for (int i = 0; i < c.recordsBefore; ++i) {
            for (const std::string& s : recordReading(i, blocks[size_t(i)])) want.push_back(s);
        }
        want.push_back(kDataEnd);
        EXPECT_EQ(doc.reading(), want);
    }
}

}  // namespace
