// SPDX-License-Identifier: MIT
// What the 8 bytes of a number, date or time cell mean.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "smdtable.h"

namespace smdt {

// The 8 bytes in file order read as a little-endian IEEE double, whatever
// the host's byte order.
inline double doubleFromFileBytes(const unsigned char bytes[8]) {
    uint64_t bits;
    std::memcpy(&bits, bytes, sizeof bits);
    if constexpr (std::endian::native == std::endian::big) {
        uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i) swapped = (swapped << 8) | ((bits >> (8 * i)) & 0xFF);
        bits = swapped;
    }
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A day count from the day number origin as a proleptic Gregorian date.
smdtable_date dateFromDays(double days, uint32_t origin);

// A fraction of a day as seconds of the day.
smdtable_time timeFromFraction(double fraction);

}  // namespace smdt
