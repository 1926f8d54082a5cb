// What the 8 bytes of a number, date or time cell mean.
#pragma once

#include <cstdint>

#include "smdtable.h"

namespace smdt {

// The 8 bytes in file order read as a little-endian IEEE double, whatever
// the host's byte order.
double doubleFromFileBytes(const unsigned char bytes[8]);

// A day count from the day number origin as a proleptic Gregorian date.
smdtable_date dateFromDays(double days, uint32_t origin);

// A fraction of a day as seconds of the day.
smdtable_time timeFromFraction(double fraction);

}  // namespace smdt
