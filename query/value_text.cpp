// SPDX-License-Identifier: MIT
#include "value_text.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "column_types.h"
#include "names.h"
#include "smdtable.h"

namespace smdquery {

namespace {

size_t put(char* out, std::string_view s) {
    std::memcpy(out, s.data(), s.size());
    return s.size();
}

// The common case, fast: a value that reads back from a decimal with at most
// kShortDecimals digits after the point, found by rounding v * 10^d to an
// integer m and checking that m / 10^d (both exact, so the quotient is the
// correctly rounded decimal) is v again. Below 2^50 no two such decimals of
// d digits read back to the same double, so the first d that works gives
// the shortest decimal, the one any shortest round-trip algorithm prints.
// Returns 0 when v is not such a value.
constexpr int kShortDecimals = 6;
constexpr double kPowersOfTen[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};

size_t formatShortDecimal(double v, char* out) {
    const double magnitude = std::fabs(v);
    if (!(magnitude < 0x1p50 / kPowersOfTen[kShortDecimals]) || magnitude < 1e-6) return 0;
    for (int d = 0; d <= kShortDecimals; ++d) {
        const double m = std::nearbyint(v * kPowersOfTen[d]);
        if (m / kPowersOfTen[d] != v) continue;
        char digits[24];
        const auto mag = static_cast<uint64_t>(std::fabs(m));
        const int k =
            static_cast<int>(std::to_chars(digits, digits + sizeof digits, mag).ptr - digits);
        char* o = out;
        if (v < 0) *o++ = '-';
        if (k > d) {
            std::memcpy(o, digits, static_cast<size_t>(k - d));
            o += k - d;
        } else {
            *o++ = '0';
        }
        if (d > 0) {
            *o++ = '.';
            for (int z = k; z < d; ++z) *o++ = '0';
            const int from = k > d ? k - d : 0;
            std::memcpy(o, digits + from, static_cast<size_t>(k - from));
            o += k - from;
        }
        return static_cast<size_t>(o - out);
    }
    return 0;
}

}  // namespace

size_t formatNumber(double v, char* out) {
    if (std::isnan(v)) return put(out, "nan");
    if (std::isinf(v)) return put(out, v < 0 ? "-inf" : "inf");
    if (v == 0) return put(out, std::signbit(v) ? "-0" : "0");
    if (const size_t n = formatShortDecimal(v, out)) return n;

    // fmt's shortest round-trip form ("{}") gives the digits; its layout
    // (fixed or exponent, by its own rule) is undone and redone by ours.
    char shortest[40];
    const char* end = fmt::format_to(shortest, FMT_COMPILE("{}"), v);
    const char* p = shortest;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[24];
    int k = 0;
    int n = 0;  // position of the decimal point, counted from the first digit
    bool seenPoint = false;
    for (; p < end && *p != 'e'; ++p) {
        if (*p == '.') {
            seenPoint = true;
        } else if (k == 0 && *p == '0') {
            if (seenPoint) --n;  // a leading zero after the point
        } else {
            digits[k++] = *p;
            if (!seenPoint) ++n;
        }
    }
    if (p < end) {
        int exponent = 0;
        std::from_chars(p[1] == '+' ? p + 2 : p + 1, end, exponent);
        n += exponent;
    }
    while (k > 1 && digits[k - 1] == '0') --k;

    char* o = out;
    if (negative) *o++ = '-';
    if (k <= n && n <= 21) {
        std::memcpy(o, digits, static_cast<size_t>(k));
        o += k;
        std::memset(o, '0', static_cast<size_t>(n - k));
        o += n - k;
    } else if (0 < n && n <= 21) {
        std::memcpy(o, digits, static_cast<size_t>(n));
        o += n;
        *o++ = '.';
        std::memcpy(o, digits + n, static_cast<size_t>(k - n));
        o += k - n;
    } else if (-6 < n && n <= 0) {
        *o++ = '0';
        *o++ = '.';
        std::memset(o, '0', static_cast<size_t>(-n));
        o += -n;
        std::memcpy(o, digits, static_cast<size_t>(k));
        o += k;
    } else {
        const int exponent = n - 1;
        *o++ = digits[0];
        if (k > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, static_cast<size_t>(k - 1));
            o += k - 1;
        }
        *o++ = 'e';
        *o++ = exponent < 0 ? '-' : '+';
        o = std::to_chars(o, o + 4, exponent < 0 ? -exponent : exponent).ptr;
    }
    return static_cast<size_t>(o - out);
}

size_t formatDate(double v, uint32_t origin, char* out) {
    smdtable_date d;
    if (smdtable_date_of(v, origin, &d) == 0) return 0;
    smdquery::isoDate(d, out);
    return smdquery::kIsoDateChars;
}

size_t formatTime(double v, char* out) {
    smdtable_time t;
    if (smdtable_time_of(v, &t) == 0) return 0;
    smdquery::isoTime(t, out);
    return smdquery::kIsoTimeChars;
}

size_t formatRaw(const std::array<uint8_t, 8>& raw, char* out) {
    for (size_t i = 0; i < raw.size(); ++i) {
        out[2 * i] = kHexDigits[raw[i] >> 4];
        out[2 * i + 1] = kHexDigits[raw[i] & 0xF];
    }
    return 2 * raw.size();
}

}  // namespace smdquery
