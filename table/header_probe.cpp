// SPDX-License-Identifier: MIT
#include "header_probe.h"

#include <cstring>

#include "posix_file.h"

namespace smdt {

namespace {

using std::to_string;

// Built from single bytes, so neither the host's byte order nor the pointer's alignment matters.
// The shift binds before the or: bytes 34 12 give 0x1234.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The high half is widened before its shift; as a uint16_t it would be promoted to a signed int,
// and its top bit would land in the sign. Bytes 78 56 34 12 give 0x12345678.
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }

bool isFiller(uint8_t type) { return layout::isFillerBlock(type); }

// What in the header no table file holds, or an empty result.
std::string implausibleHeader(const HeaderFacts& h) {
    // The count is a signed 16-bit value, so stored bytes FF FF arrive here as -1. Once this has
    // passed, descriptorEnd() no longer relies on its clamp to zero.
    if (h.fieldCount < 0) {
        return "the header gives a field count of " + to_string(h.fieldCount);
    }
    if (h.fieldCount > layout::kMaxFields) {
        return "the header gives " + to_string(h.fieldCount) +
               " fields; the filter reads at most " + to_string(layout::kMaxFields);
    }
    if (h.dataStart > layout::kMaxDataStart) {
        return "the header's data start offset " + to_string(h.dataStart) + " is beyond " +
               to_string(layout::kMaxDataStart) + ", the largest the filter reads";
    }
    // Data that starts exactly at descriptorEnd() passes, since that is one past the last
    // descriptor byte.
    if (h.dataStart < h.descriptorEnd()) {
        return "the header's data start offset " + to_string(h.dataStart) +
               " lies inside the column descriptions (which end at byte " +
               to_string(h.descriptorEnd()) + ")";
    }
    return {};
}

// Sets the problem alone and leaves the facts gathered so far in the probe. The default code means
// another kind of file; the two failed reads in probeHeader pass SMDTABLE_IOERR instead.
void refuse(Probe& probe, std::string text, int code = SMDTABLE_NOTTABLE) {
    probe.problemCode = code;
    probe.problem = std::move(text);
}

// Checks the header's counts against each other and the file's size; an
// empty result when they fit. Facts that no table has (a negative or too large
// field count, data that would start where no table's can) say that the file
// is of another kind; counts that only the file's size contradicts say that a
// table was cut short.
std::string headerProblem(const HeaderFacts& h) {
    // This must come before the size checks: a file of another kind with a wild data start would
    // fail those too, and would then be described as a table cut short.
    if (std::string why = implausibleHeader(h); !why.empty()) {
        return "not a Smart DataBase table file: " + why;
    }
    if (h.descriptorEnd() > h.fileSize) {
        return "the header declares " + to_string(h.fieldCount) +
               " fields, whose column descriptions would end at byte " +
               to_string(h.descriptorEnd()) + ", beyond the end of the file (" +
               to_string(h.fileSize) + " bytes)";
    }
    // Equality passes here as well: a data start at the very end of the file leaves an empty data
    // area, not a broken header.
    if (h.dataStart > h.fileSize) {
        return "the header's data start offset " + to_string(h.dataStart) +
               " lies beyond the end of the file (" + to_string(h.fileSize) + " bytes)";
    }
    return {};
}

}  // namespace

// Keeps the pointer without owning it, so the BlockFile has to outlive this object.
FileBytes::FileBytes(BlockFile* file, std::string (*readError)(BlockFile*))
    : file_(file), readError_(readError) {}

// Seeks before it reads, so it does not depend on where an earlier call left the file. A failure
// after some bytes have arrived still gives -1, not the partial count.
int64_t FileBytes::readAt(uint64_t offset, void* dest, size_t n) {
    if (offset > kAddressableBytes) return -1;
    // Seek from the start takes the unsigned position in its signed slot.
    if (file_->seek(file_, 0, static_cast<int32_t>(static_cast<uint32_t>(offset))) != 0) return -1;
    size_t done = 0;
    while (done < n) {
        const size_t left = n - done;
        // A Read takes a 32-bit count, so a longer request is split over several turns of the
        // loop.
        const auto want = static_cast<uint32_t>(left < UINT32_MAX ? left : UINT32_MAX);
        uint32_t got = 0;
        if (file_->read(file_, static_cast<char*>(dest) + done, want, &got) != 0) return -1;
        // Zero is the end of the file. A count above what was asked is not added, because done
        // would pass n and the next n - done would wrap.
        if (got == 0 || got > want) break;
        done += got;
    }
    return static_cast<int64_t>(done);
}

// Leaves the file at its end, which readAt does not mind. Tell gives 32 bits, so no size above
// 4294967295 can come back from here.
int64_t FileBytes::sizeBySeeking() {
    uint32_t end = 0;
    if (file_->seek(file_, 2, 0) != 0 || file_->tell(file_, &end) != 0) return -1;
    return end;
}

// A negative count is taken as zero, since converting it to unsigned would give a huge end. The
// product is formed in 64 bits.
uint64_t HeaderFacts::descriptorEnd() const {
    const uint64_t fields = fieldCount > 0 ? static_cast<uint64_t>(fieldCount) : 0;
    return layout::kDescriptorTableOffset + uint64_t{layout::kDescriptorSize} * fields;
}

// The steps build on each other: the size must cover the header before it is read, and the counts
// must pass before they set the size of the descriptor buffer. The first failure returns at once;
// warnings are added to a probe that has passed.
Probe probeHeader(FileBytes& file, uint64_t fileSize) {
    Probe probe;
    HeaderFacts& h = probe.facts;
    h.fileSize = fileSize;
    if (fileSize == 0) {
        refuse(probe, "the file is empty");
        return probe;
    }
    if (fileSize < layout::kHeaderEnd) {
        refuse(probe, "the file is shorter than a Smart DataBase header (" + to_string(fileSize) +
                          " bytes; the header takes " + to_string(layout::kHeaderEnd) + ")");
        return probe;
    }

    uint8_t header[layout::kHeaderEnd];
    // A short read counts as a failure too, because the size has already promised these bytes.
    if (file.readAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header)) {
        refuse(probe, "cannot read the header: " + file.readError(), SMDTABLE_IOERR);
        return probe;
    }
    h.recordCount = le32(header + layout::kRecordCountOffset);
    h.dataStart = le32(header + layout::kDataStartOffset);
    h.fieldCount = static_cast<int16_t>(le16(header + layout::kFieldCountOffset));
    h.fixedWidth = header[layout::kFixedWidthOffset];
    if (std::string why = headerProblem(h); !why.empty()) {
        refuse(probe, std::move(why));
        return probe;
    }

    // The checks above bound this size by kMaxFields and by the file's length. With no fields the
    // buffer is empty, and a read of nothing returns 0, which matches.
    std::vector<uint8_t> table(static_cast<size_t>(h.descriptorEnd()) -
                               layout::kDescriptorTableOffset);
    if (file.readAt(layout::kDescriptorTableOffset, table.data(), table.size()) !=
        static_cast<int64_t>(table.size())) {
        refuse(probe, "cannot read the column descriptions: " + file.readError(), SMDTABLE_IOERR);
        return probe;
    }
    for (int i = 0; i < h.fieldCount; ++i) {
        const uint8_t* d = table.data() + layout::kDescriptorSize * static_cast<size_t>(i);
        // Kept in field order, because takeColumns pairs descriptor i with column i.
        h.descriptors.push_back(
            {static_cast<int16_t>(le16(d + layout::kDescWidthOffset)), d[layout::kDescTypeOffset]});
    }

    if (fileSize > kAddressableBytes) {
        probe.warnings.push_back(
            {SMDTABLE_WARN_TOO_LARGE, "the file holds " + to_string(fileSize) +
                                          " bytes, more than the " + to_string(kAddressableBytes) +
                                          " that positions in the format reach (4 GiB); only those "
                                          "are read"});
    }
    // The low 16 bits are what counts: a declared 70000 leaves 70000 - 65536 = 4464 readable
    // records.
    if (h.recordCount > 0xFFFF) {
        probe.warnings.push_back({SMDTABLE_WARN_COUNT_WRAPS,
                                  "the header declares " + to_string(h.recordCount) +
                                      " records, more than the 65535 the format can count; only " +
                                      to_string(h.readableRecords()) + " can be read"});
    }
    return probe;
}

std::optional<uint16_t> recordBodyLength(FileBytes& file, uint32_t recordPos) {
    // Without this the unsigned subtraction below would wrap to a position near 4 GiB.
    if (recordPos < layout::kBlockHeaderSize) return std::nullopt;
    uint8_t len[2];
    const uint32_t lengthAt = recordPos - layout::kBlockHeaderSize + layout::kBlockLengthOffset;
    if (file.readAt(lengthAt, len, sizeof len) != static_cast<int64_t>(sizeof len)) {
        return std::nullopt;
    }
    return le16(len);
}

// Steps from header to header, adding the header size and the stored body length, until a record,
// the end or a failure. The arithmetic is in 64 bits, so a body length that leads past the end
// shows as Cut and does not wrap.
ChainGoesOn followChain(FileBytes& file, uint64_t offset, uint64_t fileSize) {
    const uint64_t end = fileSize < kAddressableBytes ? fileSize : kAddressableBytes;
    // Block headers are read through a window, since a chain of empty blocks
    // can be long.
    static constexpr size_t kWindow = 4096;
    uint8_t window[kWindow];
    uint64_t windowStart = 0;
    size_t windowBytes = 0;
    for (;;) {
        if (offset == end) return ChainGoesOn::ToTheEnd;
        if (offset > end || end - offset < layout::kBlockHeaderSize) return ChainGoesOn::Cut;
        // The window starts out empty, which forces the first load. Later it is reloaded when the
        // next header does not lie whole inside it.
        if (offset < windowStart || offset + layout::kBlockHeaderSize > windowStart + windowBytes) {
            const int64_t got = file.readAt(offset, window, kWindow);
            // Near the end of the file a window comes back short, so a header's worth of bytes is
            // enough. The -1 of a failed read ends here too.
            if (got < static_cast<int64_t>(layout::kBlockHeaderSize))
                return ChainGoesOn::Unreadable;
            windowStart = offset;
            windowBytes = static_cast<size_t>(got);
        }
        const uint8_t* header = window + (offset - windowStart);
        if (!isFiller(header[layout::kBlockTypeOffset])) return ChainGoesOn::ToARecord;
        offset += layout::kBlockHeaderSize + le16(header + layout::kBlockLengthOffset);
    }
}

}  // namespace smdt
