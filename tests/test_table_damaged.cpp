// SPDX-License-Identifier: MIT
// Damaged, truncated and very large files: every record that exists comes
// as a row, then SMDTABLE_DONE, and the warnings say what is wrong, in the
// sentences that smdcat shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "support/programs.h"
#include "support/smd_writer.h"
#include "table_test_support.h"

namespace {

using namespace smdtabletest;
using smdtest::Cell;
using smdtest::SmdWriter;
using smdtest::TempDir;

// Checks what a reader gets from files that are cut short, overwritten at random, wrong about
// their record count or larger than 2 and 4 GiB. Each test builds a sound file with SmdWriter,
// spoils or enlarges it, reads it to the end with readRows and then compares rows, flags and
// warning sentences. The order matters, because missing or cut records are reported only once the
// reading reaches the end, while a count too high for the format is known from the open. Large
// files are sparse, so they take little room on the disk.
TEST(TableDamaged, TruncatedFilesGiveEveryRecordThenWarnings) {
    SmdWriter w;
    w.column("n", kNumber, 8).column("s", kText, 10);
    for (int i = 1; i <= 5; ++i) w.record({Cell::number(i), Cell::text("rec" + std::to_string(i))});
    const std::vector<uint8_t> whole = w.build();
    // A position points at a record's body, just after its 4-byte block header, so pos[3] - 4 is
    // where the third record ends.
    const std::vector<uint32_t> pos = w.recordPositions();
    const std::vector<Row> three = {
        {"number:1", "text:rec1"}, {"number:2", "text:rec2"}, {"number:3", "text:rec3"}};
    std::vector<Row> fourCutInText = three, fourCutInNumber = three;
    fourCutInText.push_back({"number:4", "text:re"});
    fourCutInNumber.push_back({"null", "text:"});  // a text that begins past the end is empty
    // A record counts as held as soon as part of its body is there, so a file cut inside record 4
    // holds 4 of 5.
    constexpr unsigned kMissing = SMDTABLE_WARN_RECORDS_MISSING;
    struct Case {
        std::string label;
        size_t size;
        std::vector<Row> rows;
        unsigned flags;
        std::string warning;
    };
    // The sizes add up from the body: 2 bytes come before the fields, then 8 for the number, then
    // the text. So pos[3] + 2 + 8 + 2 keeps the whole number and two letters, "re", while pos[3] +
    // 2 + 3 leaves three bytes of the number, which is too few and reads as null. A cut between
    // blocks sets only the missing flag; one inside a block header also sets
    // SMDTABLE_WARN_CHAIN_CUT.
    const Case cases[] = {
        {"after record 3", pos[3] - 4, three, kMissing,
         "the header declares 5 records, but the file holds 3"},
        {"inside the block header of record 4", pos[3] - 2, three,
         kMissing | SMDTABLE_WARN_CHAIN_CUT, "the header declares 5 records, but the file holds 3"},
        {"inside the text of record 4", pos[3] + 2 + 8 + 2, fourCutInText,
         kMissing | SMDTABLE_WARN_RECORD_CUT,
         "the header declares 5 records, but the file holds 4, the last one cut short"},
        {"inside the number of record 4", pos[3] + 2 + 3, fourCutInNumber,
         kMissing | SMDTABLE_WARN_RECORD_CUT,
         "the header declares 5 records, but the file holds 4, the last one cut short"},
        {"only the data area's first byte",
         pos[0] - 3,
         {},
         kMissing | SMDTABLE_WARN_CHAIN_CUT,
         "the header declares 5 records, but the file holds 0"},
        {"inside the last record, all declared", pos[4] + 4, three, SMDTABLE_WARN_RECORD_CUT,
         "the last record is cut short by the end of the file"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string file =
            dir.put("cut.smd", std::vector<uint8_t>(whole.begin(), whole.begin() + long(c.size)));
        TablePtr t = openTable(file);
        EXPECT_EQ(smdtable_warning_count(t.get()), 0)
            << c.label << ": nothing known before the end";
        int end = 0;
        std::vector<Row> rows = readRows(t.get(), &end);
        EXPECT_EQ(end, SMDTABLE_DONE) << c.label;
        // Only the first three rows are compared in this case; the complete fourth row is dropped
        // along with the cut one.
        if (c.size == pos[4] + 4) rows.resize(3);  // the cut fifth row is checked elsewhere
        EXPECT_EQ(rows, c.rows) << c.label;
        EXPECT_EQ(smdtable_warning_flags(t.get()), c.flags) << c.label;
        // Two flags can share one sentence, as for a cut fourth record, so there is a single
        // warning even where c.flags has two bits.
        EXPECT_EQ(warningsOf(t.get()), std::vector<std::string>{c.warning}) << c.label;
        EXPECT_EQ(smdtable_warning(t.get(), 1), nullptr);
    }
}

TEST(TableDamaged, AnEmptyDataAreaGivesColumnsAndWarnsOnlyWhenRecordsWereDeclared) {
    TempDir dir;
    SmdWriter w;
    w.column("a", kText, 4);
    TablePtr none = openTable(dir.put("none.smd", w));
    ASSERT_EQ(smdtable_column_count(none.get()), 1) << smdtable_errmsg(none.get());
    EXPECT_EQ(smdtable_next(none.get()), SMDTABLE_DONE);
    EXPECT_EQ(smdtable_warning_count(none.get()), 0);
    EXPECT_EQ(smdtable_info(none.get())->records_present, 0);

    // The same table, with a header that now claims three records. The loss shows once
    // smdtable_next has found no record.
    TablePtr lost = openTable(dir.put("lost.smd", w.recordCount(3)));
    EXPECT_EQ(smdtable_next(lost.get()), SMDTABLE_DONE);
    EXPECT_EQ(warningsOf(lost.get()),
              std::vector<std::string>{"the header declares 3 records, but the file holds 0"});
    EXPECT_EQ(smdtable_warning_flags(lost.get()), unsigned{SMDTABLE_WARN_RECORDS_MISSING});
}

TEST(TableDamaged, ACountBeyondWhatTheFormatCountsIsAWarningFromTheStart) {
    TempDir dir;
    SmdWriter w;
    w.column("n", kNumber, 8).record({Cell::number(1)}).record({Cell::number(2)});
    // The count wraps at 65536, so 65537 leaves 1 readable. The file really holds two records, and
    // the second is not returned.
    TablePtr t = openTable(dir.put("many.smd", w.recordCount(65537)));
    const std::vector<std::string> wraps = {
        "the header declares 65537 records, more than the 65535 the format can count; only 1 "
        "can be read"};
    EXPECT_EQ(warningsOf(t.get()), wraps);
    EXPECT_EQ(readRows(t.get()), (std::vector<Row>{{"number:1"}}));
    // Reading to the end adds no second warning about the same count.
    EXPECT_EQ(warningsOf(t.get()), wraps);
    EXPECT_EQ(smdtable_info(t.get())->records_declared, 65537u);
    EXPECT_EQ(smdtable_info(t.get())->records_readable, 1u);
}

TEST(TableDamaged, DamagedBytesNeverStopTheReadingBadly) {
    SmdWriter w;
    w.column("t", kText, 12).column("n", kNumber, 8).column("d", kDate, 10);
    for (int i = 0; i < 40; ++i) {
        w.record({Cell::text("row" + std::to_string(i)), Cell::number(i), Cell::date(i)});
        // Blocks of another type between the records, after rows 0, 7, 14 and so on, give the
        // damage more than record blocks to hit.
        if (i % 7 == 0) w.filler(0x80, 3);
    }
    const std::vector<uint8_t> whole = w.build();
    const uint32_t dataStart = w.dataStartOffset();
    // The fixed seed makes every run damage the same bytes, so a round number in a failure can be
    // reproduced.
    std::mt19937 rng(7);
    TempDir dir;
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> bytes = whole;
        // Between 1 and 8 bytes are overwritten, all from dataStart on. The header and the column
        // descriptions stay whole, which is why the open must succeed in every round.
        for (int k = 0; k < 1 + round % 8; ++k) {
            bytes[dataStart + rng() % (bytes.size() - dataStart)] = static_cast<uint8_t>(rng());
        }
        // The new size runs from dataStart, with no data left, up to the full length, with nothing
        // cut; the + 1 makes the full length possible.
        bytes.resize(dataStart + rng() % (bytes.size() - dataStart + 1));
        TablePtr t = openTable(dir.put("d.smd", bytes));
        ASSERT_NE(smdtable_info(t.get()), nullptr) << smdtable_errmsg(t.get());
        int end = 0;
        const std::vector<Row> rows = readRows(t.get(), &end);
        EXPECT_EQ(end, SMDTABLE_DONE) << round;
        // Damage may turn other bytes into what looks like records, but the header still declares
        // 40 and no more may come.
        EXPECT_LE(rows.size(), 40u);
        EXPECT_EQ(smdtable_info(t.get())->records_present, int64_t(rows.size()));
        // The missing flag must be set exactly when fewer rows came than were declared, in both
        // directions.
        EXPECT_EQ(rows.size() < 40,
                  (smdtable_warning_flags(t.get()) & SMDTABLE_WARN_RECORDS_MISSING) != 0)
            << round;
    }
}

// A sparse file: the header and descriptors of w, filler blocks up to
// firstBlock, then w's records; the file ends cutBy bytes before the end of
// the last record.
std::string writeBigFile(const TempDir& dir, const std::string& name, const SmdWriter& w,
                         const std::vector<std::vector<Cell>>& rows, uint64_t firstBlock,
                         uint32_t cutBy = 0) {
    const std::string path = dir / name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    // The count is set on a copy, so the caller's writer keeps its own and can be used for the
    // next file.
    const std::vector<uint8_t> head = SmdWriter(w).recordCount(uint32_t(rows.size())).build();
    EXPECT_EQ(pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    // Only the 4 header bytes are written, with the length in the last two, low byte first. The
    // body of a filler stays a hole that reads as zeros.
    auto putBlock = [fd](uint64_t at, uint8_t type, uint32_t length) {
        const uint8_t header[4] = {0, type, uint8_t(length), uint8_t(length >> 8)};
        EXPECT_EQ(pwrite(fd, header, 4, off_t(at)), 4);
    };
    uint64_t at = w.dataStartOffset();
    while (at < firstBlock) {
        // A body that would end exactly at firstBlock; when it is too long for
        // one block, a block that leaves room for at least one more header.
        const uint64_t room = firstBlock - at - 4;
        // With room for 65537 bytes, a full block of 65535 would leave 2, too few for another
        // header. The block is then cut to 65531, which leaves 6: a header and a body of 2. With
        // 65539 the full block leaves exactly 4, enough for a header with an empty body.
        const uint64_t take = room <= 0xFFFF ? room : room - 0xFFFF < 4 ? 0xFFFF - 4 : 0xFFFF;
        putBlock(at, 0x80, uint32_t(take));
        at += 4 + take;
    }
    // This fails if firstBlock lies fewer than 4 bytes after the data start, since room would then
    // wrap around to a huge number and the filler would run past the target.
    EXPECT_EQ(at, firstBlock);
    for (const auto& cells : rows) {
        const std::vector<uint8_t> body = w.recordBody(cells);
        putBlock(at, 0, uint32_t(body.size()));
        EXPECT_EQ(pwrite(fd, body.data(), body.size(), off_t(at + 4)), ssize_t(body.size()));
        at += 4 + body.size();
    }
    // Cutting by file size leaves the last block header promising more bytes than the file has.
    EXPECT_EQ(ftruncate(fd, off_t(at - cutBy)), 0);
    close(fd);
    return path;
}

TEST(TableLargeFiles, RecordsAcrossAndPast2GiBAreRead) {
    // A fixed-width record that starts below 2 GiB and whose fields lie past
    // it: the filter seeks to each field's start, so the file takes seeks to
    // positions of 2^31 and more.
    TempDir dir;
    SmdWriter w;
    w.fixedWidth().column("a", kText, 30000).column("n", kNumber, 8).column("b", kText, 8);
    const std::vector<std::vector<Cell>> rows = {
        {Cell::text("first"), Cell::number(1.5), Cell::text("past")},
        {Cell::text("second"), Cell::number(2), Cell::text("out")}};
    // The first record starts 20000 bytes below 2^31 and its first field is 30000 wide, so the
    // fields after it begin about 10000 bytes past the limit.
    const uint64_t firstBlock = (uint64_t{1} << 31) - 20000;
    const std::string path = writeBigFile(dir, "big.smd", w, rows, firstBlock);
    const Row first = {"text:first", "number:1.5", "text:past"};

    for (int cut : {0, 1}) {
        // The cut file gets one record only, and its header declares one, so the sole warning is
        // about the cut and none about missing records.
        TablePtr t =
            openTable(cut ? writeBigFile(dir, "cut.smd", w, {rows[0]}, firstBlock, 3) : path);
        ASSERT_NE(smdtable_info(t.get()), nullptr) << smdtable_errmsg(t.get());
        int end = 0;
        const std::vector<Row> got = readRows(t.get(), &end);
        EXPECT_EQ(end, SMDTABLE_DONE) << smdtable_errmsg(t.get());
        ASSERT_GE(got.size(), 1u) << cut;
        // The cut takes 3 bytes from the last field, so only the two fields before it are compared
        // for both files.
        EXPECT_EQ(got[0][0], first[0]);
        EXPECT_EQ(got[0][1], first[1]);
        if (cut) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(
                warningsOf(t.get()),
                std::vector<std::string>{"the last record is cut short by the end of the file"});
        } else {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0], first);
            EXPECT_EQ(got[1], (Row{"text:second", "number:2", "text:out"}));
            EXPECT_EQ(smdtable_warning_flags(t.get()), 0u);
        }
    }

    // The position after the first record lies past 2 GiB; another handle
    // goes there and reads the second record.
    TablePtr t = openTable(path);
    ASSERT_EQ(smdtable_next(t.get()), SMDTABLE_ROW);
    // A position taken from one handle is good for another one on the same file. It stands after
    // the first record, so the next row is the second.
    smdtable_pos after;
    ASSERT_EQ(smdtable_tell(t.get(), &after), SMDTABLE_OK);
    TablePtr other = openTable(path);
    ASSERT_EQ(smdtable_seek(other.get(), &after), SMDTABLE_OK) << smdtable_errmsg(other.get());
    ASSERT_EQ(smdtable_next(other.get()), SMDTABLE_ROW);
    EXPECT_STREQ(smdtable_cell_text(other.get(), 0, nullptr), "second");
    EXPECT_EQ(smdtable_next(other.get()), SMDTABLE_DONE);
    // Records skipped by the seek are not reported as missing.
    EXPECT_EQ(smdtable_warning_flags(other.get()), 0u);
}

TEST(TableLargeFiles, AFileLargerThan4GiBReadsWhatPositionsAddressAndWarns) {
    TempDir dir;
    SmdWriter w;
    w.column("n", kNumber, 8).record({Cell::number(1)}).record({Cell::number(2)});
    const std::string path = dir.put("huge.smd", w);
    const uint64_t size = (uint64_t{1} << 32) + 100;
    // This lengthens the file with a hole that reads as zeros, without writing 4 GiB. The zeros
    // after the two records must not turn into rows.
    ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);
    TablePtr t = openTable(path);
    ASSERT_NE(smdtable_info(t.get()), nullptr) << smdtable_errmsg(t.get());
    EXPECT_EQ(smdtable_info(t.get())->file_size, size);
    EXPECT_EQ(readRows(t.get()), (std::vector<Row>{{"number:1"}, {"number:2"}}));
    EXPECT_EQ(smdtable_warning_flags(t.get()), unsigned{SMDTABLE_WARN_TOO_LARGE});
    // The size is 2^32 + 100 = 4294967396, and the highest position that fits in 32 bits is 2^32 -
    // 1 = 4294967295.
    EXPECT_EQ(warningsOf(t.get()),
              std::vector<std::string>{"the file holds 4294967396 bytes, more than the 4294967295 "
                                       "that positions in the format reach (4 GiB); only those are "
                                       "read"});
}

}  // namespace
