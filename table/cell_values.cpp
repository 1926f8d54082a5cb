// SPDX-License-Identifier: MIT
#include "cell_values.h"

#include <cmath>
#include <cstring>

namespace smdt {

namespace {

constexpr int64_t kJulianDayOf1970 = 2440588;  // 1970-01-01
constexpr double kSecondsPerDay = 86400;
// Years 1 to 9999 lie well within this many days of any origin that 32 bits hold.
constexpr double kMaxDays = 1e10;

// Civil date of a day count from 1970-01-01 in the proleptic Gregorian
// calendar (the civil-from-days algorithm of H. Hinnant's date library).
void civilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace

smdtable_date dateFromDays(double days, uint32_t origin) {
    smdtable_date d{};
    d.days = days;
    if (!std::isfinite(days) || days != std::floor(days) || std::fabs(days) > kMaxDays) return d;
    const int64_t dayNumber = int64_t{origin} + static_cast<int64_t>(days);
    int64_t year;
    unsigned month, day;
    civilFromDays(dayNumber - kJulianDayOf1970, &year, &month, &day);
    if (year < 1 || year > 9999) return d;
    d.day_number = dayNumber;
    d.year = static_cast<int32_t>(year);
    d.month = static_cast<int32_t>(month);
    d.day = static_cast<int32_t>(day);
    d.valid = 1;
    return d;
}

smdtable_time timeFromFraction(double fraction) {
    smdtable_time t{};
    t.fraction = fraction;
    if (!(fraction >= 0 && fraction < 1)) return t;
    t.seconds = static_cast<int32_t>(std::llround(fraction * kSecondsPerDay));
    t.valid = 1;
    return t;
}

}  // namespace smdt
