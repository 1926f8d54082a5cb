/*
 * Reads the fixed header and the column descriptor table straight from the file and decides
 * whether a viewer could show it. probeHeader runs its checks in sequence: the first that fails
 * sets the problem and returns, so each later step can rely on the earlier ones. Oddities that
 * still allow reading become warnings at the end. recordBodyLength works on its own and reads just
 * the length in front of one record.
 */
#include "smdcat/header_probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "reader/smd_format.h"

namespace smdcat {

namespace format = smd::format;

namespace {

// The largest data-start offset that the reader can take: it uses the low 16
// bits of the stored value as a signed number.
constexpr uint32_t kMaxDataStart = 0x7FFF;

// Put together byte by byte, so the result depends neither on the host's byte order nor on
// alignment: the bytes 34 12 give 0x1234.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }

}  // namespace

int64_t HeaderFacts::descriptorEnd() const {
    // A negative count is taken as no fields, so the end never falls before the start of the
    // table.
    const int64_t fields = fieldCount > 0 ? fieldCount : 0;
    return format::kDescriptorTableOffset + format::kDescriptorSize * fields;
}

int64_t HeaderFacts::addressableSize() const {
    return std::min<int64_t>(fileSize, PosixBlockFile::kMaxPosition);
}

Probe probeHeader(const PosixBlockFile& file) {
    Probe probe;
    HeaderFacts& h = probe.facts;
    h.fileSize = file.size();
    if (h.fileSize < 0) {
        probe.problem = std::strerror(errno);
        return probe;
    }
    if (h.fileSize == 0) {
        probe.problem = "the file is empty";
        return probe;
    }
    if (h.fileSize < format::kHeaderEnd) {
        probe.problem = fmt::format(
            "the file is shorter than a Smart DataBase header ({} bytes; the header takes {})",
            h.fileSize, format::kHeaderEnd);
        return probe;
    }

    uint8_t header[format::kHeaderEnd];
    if (file.readAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header)) {
        probe.problem = fmt::format("cannot read the header: {}", std::strerror(errno));
        return probe;
    }
    h.recordCount = le32(header + format::kRecordCountOffset);
    h.dataStart = le32(header + format::kDataStartOffset);
    // Taken as signed: a stored 0xFFFF becomes -1 and is refused below.
    h.fieldCount = static_cast<int16_t>(le16(header + format::kFieldCountOffset));
    h.fixedWidth = header[format::kFixedWidthOffset];

    if (h.fieldCount < 0) {
        probe.problem = fmt::format(
            "not a Smart DataBase file: the header gives a field count of {}", h.fieldCount);
        return probe;
    }
    // Tested before the field limit, so a count that the file has no room for is reported as that,
    // even when it also exceeds kMaxFields.
    if (h.descriptorEnd() > h.fileSize) {
        probe.problem = fmt::format(
            "the header declares {} fields, whose column descriptions would end at byte {}, "
            "beyond the end of the file ({} bytes)",
            h.fieldCount, h.descriptorEnd(), h.fileSize);
        return probe;
    }
    if (h.fieldCount > format::kMaxFields) {
        probe.problem = fmt::format("the file has {} fields; the filter reads at most {}",
                                    h.fieldCount, format::kMaxFields);
        return probe;
    }
    if (h.dataStart > h.fileSize) {
        probe.problem = fmt::format(
            "the header's data start offset {} lies beyond the end of the file ({} bytes)",
            h.dataStart, h.fileSize);
        return probe;
    }
    // A stored 0x8000, for example, would be -32768 as a signed 16-bit number.
    if (h.dataStart > kMaxDataStart) {
        probe.problem = fmt::format(
            "the header's data start offset {} is beyond {}, the largest the filter reads",
            h.dataStart, kMaxDataStart);
        return probe;
    }
    if (h.dataStart < h.descriptorEnd()) {
        probe.problem = fmt::format(
            "the header's data start offset {} lies inside the column descriptions "
            "(which end at byte {})",
            h.dataStart, h.descriptorEnd());
        return probe;
    }

    // The checks above give descriptorEnd() <= dataStart <= kMaxDataStart, so this buffer stays
    // below 32 KiB whatever the header says, and the table lies within the file.
    std::vector<uint8_t> table(static_cast<size_t>(h.descriptorEnd()) -
                               format::kDescriptorTableOffset);
    if (file.readAt(format::kDescriptorTableOffset, table.data(), table.size()) !=
        static_cast<int64_t>(table.size())) {
        probe.problem =
            fmt::format("cannot read the column descriptions: {}", std::strerror(errno));
        return probe;
    }
    for (int i = 0; i < h.fieldCount; ++i) {
        const uint8_t* d = table.data() + format::kDescriptorSize * static_cast<size_t>(i);
        h.descriptors.push_back(
            {static_cast<int16_t>(le16(d + format::kDescWidthOffset)), d[format::kDescTypeOffset]});
    }

    if (h.fileSize > h.addressableSize()) {
        probe.warnings.push_back(
            fmt::format("the file holds {} bytes, more than the {} that positions in the format "
                        "reach (4 GiB); only those are read",
                        h.fileSize, h.addressableSize()));
    }
    // readableRecords() keeps the low 16 bits, so a stored 65537 leaves 1 readable record, not
    // 65535.
    if (h.recordCount > 0xFFFF) {
        probe.warnings.push_back(
            fmt::format("the header declares {} records, more than the 65535 the format can count; "
                        "only {} can be read",
                        h.recordCount, h.readableRecords()));
    }
    return probe;
}

// recordPos is where the body starts, and the length is the two bytes just before it. A position
// with no room for a whole block header in front gives nothing, as does a short or failed read.
std::optional<uint16_t> recordBodyLength(const PosixBlockFile& file, uint32_t recordPos) {
    if (recordPos < format::kBlockHeaderSize) return std::nullopt;
    uint8_t len[2];
    if (file.readAt(recordPos - 2, len, sizeof len) != static_cast<int64_t>(sizeof len)) {
        return std::nullopt;
    }
    return le16(len);
}

}  // namespace smdcat
