// SPDX-License-Identifier: MIT
// Numbers, dates, times and raw bytes as text, as every output shows them:
// smdcat's formats and the COPY text of PostgreSQL loads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace smdquery {

// Room that every formatter below needs at most.
inline constexpr size_t kMaxValueChars = 32;

// The shortest decimal that reads back to the same double: plain notation for
// 1e-6 <= |x| < 1e21, exponent notation (1e+21, 1.5e-7) beyond; -0, nan,
// inf, -inf. Writes at most kMaxValueChars bytes to out, returns the length.
size_t formatNumber(double v, char* out);

// A whole day count from the day number origin as YYYY-MM-DD (the calendar
// date that the table library finds for it). Returns 0 (and writes nothing)
// when v is not a whole finite day count within years 1 to 9999; the caller
// then shows the number.
size_t formatDate(double v, uint32_t origin, char* out);

// A fraction of a day, 0 <= v < 1, as HH:MM:SS rounded to the second (a value
// that rounds up to the next day gives 24:00:00). Returns 0 outside that range.
size_t formatTime(double v, char* out);

// The 8 bytes in file order as 16 lowercase hex digits.
size_t formatRaw(const std::array<uint8_t, 8>& raw, char* out);

}  // namespace smdquery
