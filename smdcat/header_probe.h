// The few header fields that smdcat reads itself, once per file: the filter
// reports no header values, and the host needs them for --info, for refusing
// files that a viewer cannot show, and for its warnings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "smdcat/posix_block_file.h"

namespace smdcat {

struct Descriptor {
    int16_t width = 0;
    uint8_t type = 0;
};

struct HeaderFacts {
    int64_t fileSize = 0;
    uint32_t recordCount = 0;  // as stored (32 bits); the reader uses the low 16
    uint32_t dataStart = 0;    // as stored (32 bits)
    int16_t fieldCount = 0;
    uint8_t fixedWidth = 0;
    std::vector<Descriptor> descriptors;  // one per field once the checks pass

    // The number of records that the reader delivers at most.
    uint16_t readableRecords() const { return static_cast<uint16_t>(recordCount); }
    // One past the last byte of the column descriptor table.
    int64_t descriptorEnd() const;
    // The bytes that positions reach (a file past 4 GiB is read up to there).
    int64_t addressableSize() const;
};

struct Probe {
    HeaderFacts facts;
    // Set when a viewer could not show the file: one sentence, no file name.
    std::optional<std::string> problem;
    // Things that do not stop reading but mean that not all is well.
    std::vector<std::string> warnings;
};

Probe probeHeader(const PosixBlockFile& file);

// The body length stored in the block header in front of a record body, or
// nothing when it cannot be read.
std::optional<uint16_t> recordBodyLength(const PosixBlockFile& file, uint32_t recordPos);

}  // namespace smdcat
