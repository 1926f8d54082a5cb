// SPDX-License-Identifier: MIT
// How smdcat shows values: numbers as the shortest decimal that reads back
// (checked against a plain rendering of the standard library's digits),
// dates and times or their number, raw bytes, text converted from the code
// page, and every text valid UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "reader/smd_format.h"
#include "smdcat/formats/values.h"
#include "support/programs.h"
#include "support/smd_writer.h"
#include "support/text_checks.h"

namespace {

namespace fs = std::filesystem;
namespace format = smd::format;
using smdtest::Cell;
using smdtest::env;
using smdtest::Outcome;
using smdtest::readFile;
using smdtest::runProgram;
using smdtest::runSmdcat;
using smdtest::SmdWriter;
using smdtest::strictUtf8;
using smdtest::TempDir;

// Each end-to-end test builds a small table with SmdWriter, saves it in a TempDir, runs smdcat on
// the file as a separate program and compares its standard output with text built beside the
// cells. Rows come out in the order they were written, so the expected text grows in step with the
// records. The number formatter is also called directly, over thousands of values, and checked
// against referenceNumber, which lays out the same shortest digits by plain string steps. The
// later tests turn to dates, times, raw bytes and code pages, where the encoding option decides
// how the same stored bytes are read.
TEST(SmdcatValues, NumbersAreShortestRoundTripDecimals) {
    // The order of the rows matters: the JSON check below looks for -0, 0, nan, the two infinities
    // and the smallest denormal as consecutive lines. Moving or inserting a row among them breaks
    // that search.
    const std::pair<double, std::string> cases[] = {
        {1000000, "1000000"},
        {0.1, "0.1"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {123456789012345680000.0, "123456789012345680000"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-2.5, "-2.5"},
        {-0.0, "-0"},
        {0.0, "0"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {65535, "65535"},
    };
    TempDir dir;
    SmdWriter w;
    w.column("v", format::kTypeNumber, 8);
    std::string expected;
    for (const auto& [v, text] : cases) {
        w.record({Cell::number(v)});
        expected += text + "\n";
    }
    const std::string file = dir.put("numbers.smd", w);
    EXPECT_EQ(runSmdcat({"--format", "csv", "--no-header", file}).out, expected);

    // JSON has no nan or infinities: they are null there.
    const Outcome json = runSmdcat({"--format", "ndjson", "--no-header", file});
    EXPECT_NE(json.out.find("\n[-0]\n[0]\n[null]\n[null]\n[null]\n[5e-324]\n"), std::string::npos)
        << json.out;
}

// The number layout written out plainly over the standard library's shortest
// digits, to check the formatter's fast and general paths against.
std::string referenceNumber(double v) {
    // The longest shortest-digit form of a double, such as -1.7976931348623157e+308, has 24
    // characters, so the result of to_chars needs no check.
    char sci[64];
    const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    std::string s(static_cast<const char*>(sci), end);
    const bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    const size_t e = s.find('e');
    std::string digits = s.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // n is the count of digits before the decimal point, and k the count of digits in all. 123.456
    // arrives as 1.23456e+02, which gives the digits 123456, k = 6 and n = 3.
    const int n = std::stoi(s.substr(e + 1)) + 1;
    const int k = static_cast<int>(digits.size());
    std::string out = negative ? "-" : "";
    // Whole numbers are padded with zeros up to 21 digits. 1e20 has k = 1 and n = 21, so 20 zeros
    // follow the 1; 1e21 has n = 22 and falls through to the exponent form.
    if (k <= n && n <= 21) return out + digits + std::string(static_cast<size_t>(n - k), '0');
    if (0 < n && n <= 21)
        return out + digits.substr(0, static_cast<size_t>(n)) + "." +
               digits.substr(static_cast<size_t>(n));
    // At most five zeros may follow the point. 1e-6 has n = -5 and becomes 0.000001, while 1e-7
    // has n = -6 and keeps its exponent.
    if (-6 < n && n <= 0) return out + "0." + std::string(static_cast<size_t>(-n), '0') + digits;
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    // to_chars pads the exponent to two digits; going through an integer drops the padding, so
    // e-07 is written e-7.
    return out + (n - 1 < 0 ? "e-" : "e+") + std::to_string(std::abs(n - 1));
}

TEST(SmdcatValues, NumberFormatterAgreesWithPlainShortestDigits) {
    std::mt19937_64 rng(7);
    // The fixed values sit on the borders between layouts: 1e-6 and 1e21 with their next smaller
    // neighbours, which must take the other form, and 2^53, above which not every integer is a
    // double.
    std::vector<double> values = {1e-6,       std::nextafter(1e-6, 0.0),
                                  1e21,       std::nextafter(1e21, 0.0),
                                  0x1p50,     0x1p53,
                                  0x1p53 + 2, 1e15 + 0.3,
                                  123.456,    -9.999999};
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // Random bits with all exponent bits set are a NaN or an infinity. They must stay out,
        // because referenceNumber would find no exponent in nan or inf and std::stoi would throw.
        if (std::isfinite(v)) values.push_back(v);
        // Decimals with few digits, as prices and quantities are.
        const double scale[] = {1, 10, 100, 1000, 1e4, 1e5, 1e6, 1e7};
        // The cast to a signed type comes before the subtraction; in unsigned arithmetic,
        // remainders below 1000000000 would wrap to huge values instead of going negative.
        values.push_back(
            static_cast<double>(static_cast<int64_t>(rng() % 2000000000) - 1000000000) /
            scale[rng() % 8]);
        // The shift leaves 53 bits, which a double holds exactly, and ldexp then scales them by a
        // power of two from -90 to 29.
        values.push_back(
            std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 90));
    }
    char buf[smdcat::values::kMaxValueChars];
    for (const double v : values) {
        // The generators can yield zero; both signs of it are already checked through the program
        // in the first test.
        if (v == 0) continue;
        const std::string got(buf, smdcat::values::formatNumber(v, buf));
        // The assertion ends the test at the first mismatch, and hexfloat prints the exact value
        // that caused it.
        ASSERT_EQ(got, referenceNumber(v)) << std::hexfloat << v;
    }
}

TEST(SmdcatValues, DatesAndTimesDecodeOrShowTheirNumber) {
    // Day 1 is 1900-01-01, and 1900 has no 29 February: day 59 is 28 February and day 60 is 1
    // March. Only whole days from year 1 to year 9999 become dates; the values one step outside,
    // and fractions such as 1.5, are shown as numbers.
    const std::pair<double, std::string> dates[] = {
        {1, "1900-01-01"},
        {0, "1899-12-31"},
        {60, "1900-03-01"},
        {45000, "2023-03-16"},
        {2958464, "9999-12-31"},
        {2958465, "2958465"},
        {-693594, "0001-01-01"},
        {-693595, "-693595"},
        {1.5, "1.5"},
        {-0.0, "1899-12-31"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    // A time is a fraction of a day, rounded to the nearest second. The range check applies to the
    // stored value, not the rounded one: 86399.6 seconds is still below one day and gives
    // 24:00:00, while exactly 1 is shown as a number.
    const std::pair<double, std::string> times[] = {
        {0, "00:00:00"},
        {0.5, "12:00:00"},
        {0.75, "18:00:00"},
        {1.4 / 86400, "00:00:01"},
        {0.6 / 86400, "00:00:01"},
        {0.4 / 86400, "00:00:00"},
        {(86399 + 0.4) / 86400, "23:59:59"},
        {(86399 + 0.6) / 86400, "24:00:00"},
        {1, "1"},
        {-0.25, "-0.25"},
        {2.5, "2.5"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    // Row i holds dates[i] and times[i], so the two lists must be extended together.
    static_assert(std::size(dates) == std::size(times));
    TempDir dir;
    SmdWriter w;
    w.column("d", format::kTypeDate, 10).column("t", format::kTypeTime, 8);
    std::string expected;
    for (size_t i = 0; i < std::size(dates); ++i) {
        w.record({Cell::date(dates[i].first), Cell::time(times[i].first)});
        expected += dates[i].second + "," + times[i].second + "\n";
    }
    EXPECT_EQ(runSmdcat({"--format", "csv", "--no-header", dir.put("dt.smd", w)}).out, expected);
}

TEST(SmdcatValues, RawShowsTheEightBytesInFileOrder) {
    TempDir dir;
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8)
        .column("d", format::kTypeDate, 10)
        .column("s", format::kTypeText, 4);
    // The date 1 is the double 1.0, stored with its low byte first, hence 000000000000f03f. Text
    // is not turned into hex.
    w.record({Cell::raw8({1, 2, 3, 4, 5, 6, 7, 8}), Cell::date(1), Cell::text("ab")});
    // Eight ff bytes would read as a NaN, yet raw output keeps them apart from a null, which is an
    // empty CSV field or a JSON null.
    w.record(
        {Cell::null(), Cell::raw8({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), Cell::null()});
    const std::string file = dir.put("raw.smd", w);
    EXPECT_EQ(runSmdcat({"--raw", "--format", "csv", file}).out,
              "n,d,s\n0102030405060708,000000000000f03f,ab\n,ffffffffffffffff,\n");
    EXPECT_EQ(runSmdcat({"--raw", "--format", "ndjson", file}).out,
              "{\"n\":\"0102030405060708\",\"d\":\"000000000000f03f\",\"s\":\"ab\"}\n"
              "{\"n\":null,\"d\":\"ffffffffffffffff\",\"s\":null}\n");
}

TEST(SmdcatValues, TextIsConvertedFromTheCodePage) {
    TempDir dir;
    SmdWriter w;
    // The literal is split because a hex escape takes every hex digit after it, and the e would be
    // read as part of it.
    w.column(
        "Stra\xE1"
        "e",
        format::kTypeText, 20);
    w.record({Cell::text("\x81\xE1\x9B caf\x82")});  // cp437
    w.record({Cell::text("\xFC\xDF caf\xE9")});      // the same in cp1252
    w.record({Cell::text("caf\xC3\xA9 \xFF")});      // UTF-8 with one bad byte
    w.record({Cell::text("\x93\xFA\x96\x7B")});      // Shift_JIS
    const std::string file = dir.put("text.smd", w);
    struct Case {
        std::string encoding, expected;
    };
    // Each expected text begins with the column name, converted like the cells. Bytes without a
    // meaning in the chosen page become U+FFFD, as 0x81 does in cp1252.
    const Case cases[] = {
        {"", "Straße\nüß¢ café\nⁿ▀ cafΘ\ncaf├⌐ \u00a0\nô·û{\n"},
        {"cp1252",
         "Stra\u00e1e\n\uFFFD\u00e1\u203a caf\u201a\nüß café\ncafÃ© ÿ\n\u201c\u00fa\u2013{\n"},
        {"UTF-8",
         "Stra\uFFFDe\n\uFFFD\uFFFD\uFFFD caf\uFFFD\n\uFFFD\uFFFD caf\uFFFD\ncafé "
         "\uFFFD\n\uFFFD\uFFFD\uFFFD{\n"},
        // Lead bytes pair with what follows them: E1 65 is one character.
        {"SHIFT_JIS", "Stra疇\n≪\uFFFD caf\uFFFD\n\uFFFDﾟ caf\uFFFD\ncafﾃｩ \uFFFD\n日本\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--format", "csv"};
        // With no encoding named the option is left out, and this file is then expected to read as
        // cp437.
        if (!c.encoding.empty()) args.insert(args.end(), {"--encoding", c.encoding});
        args.push_back(file);
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 0) << c.encoding;
        EXPECT_EQ(r.out, c.expected) << c.encoding;
    }
    const Outcome bad = runSmdcat({"--encoding", "no-such-code-page", file});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "smdcat: unknown encoding 'no-such-code-page' (see iconv --list)\n");
}

TEST(SmdcatValues, EveryTextWrittenIsValidUtf8WhateverTheCodePage) {
    TempDir dir;
    SmdWriter w;
    // The column name is ill formed as UTF-8 too, so headers are tested along with cells.
    w.column("t\xF8\x88\x80\x80\x80", format::kTypeText, 40);
    const char* const texts[] = {
        "\xF4\x90\x80\x80",          // U+110000, past the last code point
        "\xF8\x88\x80\x80\x80",      // a 5-byte form
        "\xFC\x84\x80\x80\x80\x80",  // a 6-byte form
        "\xF7\xBF\xBF\xBF",          // U+1FFFFF
        "ok \xC3\xA9 \xEF\xBF\xBE",  // well formed, a noncharacter too
        "\xFF\xFF\xFF\x7F",          // in UCS-4LE 0x7FFFFFFF, which iconv writes in 6 bytes
    };
    for (const char* t : texts) w.record({Cell::text(t)});
    const std::string file = dir.put("bad-utf8.smd", w);
    for (const char* encoding : {"UTF-8", "utf8", "UCS-4LE", "cp437", "SHIFT_JIS"}) {
        for (const char* fmt : {"csv", "tsv", "json", "table", "sql"}) {
            const Outcome r = runSmdcat({"--encoding", encoding, "--format", fmt, file});
            // Text that cannot be converted is replaced, not treated as an error, so the status
            // stays 0.
            EXPECT_EQ(r.status, 0) << encoding << " " << fmt;
            EXPECT_TRUE(strictUtf8(r.out)) << encoding << " " << fmt << ": " << r.out;
        }
    }
    // In UTF-8 each bad byte gets its own replacement: the 4, 5 and 6-byte forms give 4, 5 and 6
    // of them. The noncharacter U+FFFE is well formed and passes unchanged.
    const std::string r = "\uFFFD";
    EXPECT_EQ(runSmdcat({"--encoding", "UTF-8", "--format", "csv", file}).out,
              "t" + r + r + r + r + r + "\n" + r + r + r + r + "\n" + r + r + r + r + r + "\n" + r +
                  r + r + r + r + r + "\n" + r + r + r + r + "\nok \u00e9 \uFFFE\n" + r + r + r +
                  "\x7f\n");
}

}  // namespace
