// SPDX-License-Identifier: MIT
// The few facts of the file's header that the library checks itself before
// the filter opens the file: the filter reports no header values, and a
// caller needs them for its information and its warnings, and to be told
// plainly why a file that a viewer cannot show is refused. Also the two
// looks at the block chain that the warnings at the end of the data need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "smd_format.h"
#include "smdfilter.h"
#include "smdtable.h"

namespace smdt {

// Where the header's facts and the block chain lie in the file.
namespace layout = smd::format;

// Reads bytes of a BlockFile between the filter's calls, through its own
// Seek and Read (the filter's stream asks Tell before it reads again, so it
// does not mind where the file was left).
class FileBytes {
  public:
    // readError gives the reason of a failed Read, when the file knows one.
    FileBytes(BlockFile* file, std::string (*readError)(BlockFile*));
    // Up to n bytes at offset: the count read (short at the end), or -1 when
    // Seek or Read failed or offset lies past the last 32-bit position.
    int64_t readAt(uint64_t offset, void* dest, size_t n);
    // The size as Seek to the end and Tell give it, or -1.
    int64_t sizeBySeeking();
    std::string readError() const { return readError_(file_); }

  private:
    BlockFile* file_;
    std::string (*readError_)(BlockFile*);
};

struct Descriptor {
    int16_t width = 0;
    uint8_t type = 0;
};

struct HeaderFacts {
    uint64_t fileSize = 0;
    uint32_t recordCount = 0;  // as stored (32 bits); the filter uses the low 16
    uint32_t dataStart = 0;    // as stored (32 bits)
    int16_t fieldCount = 0;
    uint8_t fixedWidth = 0;
    std::vector<Descriptor> descriptors;  // one per field once the checks pass

    uint16_t readableRecords() const { return static_cast<uint16_t>(recordCount); }
    // One past the last byte of the column descriptor table.
    uint64_t descriptorEnd() const;
};

struct Warning {
    unsigned code = 0;  // SMDTABLE_WARN_*
    std::string text;
};

struct Probe {
    HeaderFacts facts;
    int problemCode = SMDTABLE_OK;  // SMDTABLE_NOTTABLE, or SMDTABLE_IOERR when a Read failed
    std::string problem;            // one sentence, no file name, when problemCode is set
    std::vector<Warning> warnings;  // what the header alone shows
};

Probe probeHeader(FileBytes& file, uint64_t fileSize);

// The body length stored in the block header in front of a record body, or
// nothing when it cannot be read.
std::optional<uint16_t> recordBodyLength(FileBytes& file, uint32_t recordPos);

// How the block chain goes on from the block that starts at offset, passing
// over blocks that hold no record.
enum class ChainGoesOn {
    ToTheEnd,    // it ends exactly at the end of the file
    Cut,         // the file ends inside a block header or a block without a record
    ToARecord,   // a record block's header lies whole in the file
    Unreadable,  // a Read failed
};
ChainGoesOn followChain(FileBytes& file, uint64_t offset, uint64_t fileSize);

}  // namespace smdt
