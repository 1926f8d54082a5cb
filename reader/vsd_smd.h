// The Smart DataBase reader: header, column descriptions, the record walk
// and the value readers. Its exported routines are declared in the public
// header; this one names what the reader keeps for itself.
#pragma once

#include "filter/vs_smd.h"

namespace smd::reader {

// Result of VwStreamOpen for a file that cannot be read as a table (more
// fields than the field table holds, or a data start with bit 15 set).
inline constexpr int32_t kOpenRefused = -1;
inline constexpr int32_t kOpenEmptyData = -3;

// A curRecPos below every possible data start: VwStreamRead then ends at
// once with -1.
inline constexpr uint32_t kNoRecord = 0x80000000u;

// The nextRecPos of a chain whose record block header is cut by the end of
// the file: VwStreamRead ends there as at the record count. It travels in
// the save block, so a resumed reading ends there too, while curRecPos keeps
// the position where the walk stopped. No block can end at this position
// (a record body past it already counts as lying before the data).
inline constexpr uint32_t kEndOfChain = 0x7FFFFFFFu;

}  // namespace smd::reader
