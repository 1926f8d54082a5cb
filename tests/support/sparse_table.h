// SPDX-License-Identifier: MIT
// Tables that reach past 2 GiB and up to 4 GiB while costing a few megabytes:
// the header and descriptors from SmdWriter, then blocks put by hand into a
// sparse file, with filler chains spanning the hole.
#pragma once

#include <cstdint>
#include <vector>

#include "support/recording_host.h"
#include "support/smd_writer.h"

namespace smdtest {

// The 4-byte header of a block: leading byte 0, the type, the body length.
std::vector<uint8_t> blockHeader(uint8_t type, uint16_t bodyLength);

// Starts a sparse file with the header and descriptor table of w (its blocks
// are not written; the record count is w's override or 0).
SparseBytes sparseHeader(const SmdWriter& w);

// Puts filler blocks (type 0x80) from offset from so that the block after
// the last of them starts exactly at to. Needs to - from >= 4.
void fillerChain(SparseBytes& file, uint64_t from, uint64_t to);

// Puts a record block whose body is body at offset at; returns the offset
// of the block after it.
uint64_t putRecord(SparseBytes& file, uint64_t at, const std::vector<uint8_t>& body);

}  // namespace smdtest
