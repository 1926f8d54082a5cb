// SPDX-License-Identifier: MIT
// The Smart DataBase reader: header, column descriptions, the record walk
// and the value readers. Its exported routines are declared in the public
// header; this one names what the reader keeps for itself.
#pragma once

#include "filter/vs_smd.h"

namespace smd::reader {

// A curRecPos below every possible data start, kept by a refused open.
inline constexpr uint32_t kNoRecord = 0x80000000u;

// A real chain puts the next block at most a 16-bit body length after the
// record body: nextRecPos - curRecPos (modulo 2^32) is 0 to 65535. A chain
// that ends early (a block header cut by the end of the file, or a next
// block that does not lie past the block just read) is marked with
// nextRecPos one below curRecPos, which no real chain produces. The mark
// travels in the save block, so a resumed reading ends there too, while
// curRecPos keeps the position where the walk stopped.
inline constexpr uint32_t kMaxBodyLength = 0xFFFFu;

constexpr uint32_t endOfChainMark(uint32_t curRecPos) { return curRecPos - 1; }
constexpr bool isEndOfChain(uint32_t curRecPos, uint32_t nextRecPos) {
    return nextRecPos - curRecPos > kMaxBodyLength;
}

}  // namespace smd::reader
