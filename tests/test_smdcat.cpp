// smdcat end to end: the built tool run on fixtures from our writer, its
// whole output compared for every format and option, and every kind of bad
// input with its message and exit status. Also the host's own file (the
// BlockFile over POSIX files) and the example generator.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "smdcat/values.h"
#include "reader/smd_format.h"
#include "smdfilter.h"
#include "smdtable.h"
#include "support/programs.h"
#include "support/smd_writer.h"
#include "support/tables.h"

// Runs the built smdcat as a child process on tables written into a temporary directory and
// compares its standard output, standard error and exit status. Most tests describe a table with
// SmdWriter, store it through TempDir, call runSmdcat or, when redirections and limits are needed,
// runProgram with a shell, and compare the Outcome. Expected text is written out by hand, or
// computed by helpers here that work independently of the tool, such as referenceNumber,
// strictUtf8 and csvOf. Each test makes its own files, so none depends on another having run. The
// large-file tests build sparse files and skip themselves where the file system has no holes.
extern char** environ;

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
using smdtest::TempDir;

// ---------------------------------------------------------------------------
// Output formats

struct FormatCase {
    // Starts with an option and its value, because the loop below uses args[1] as the failure
    // label.
    std::vector<std::string> args;
    std::string expected;
};

// The null text shows up in csv and table but leaves ndjson unchanged, which still writes null.
// Without a header, ndjson rows turn from objects into arrays.
TEST(SmdcatFormats, EachFormatWritesTheWholeTable) {
    TempDir dir;
    SmdWriter w = smdtest::mixedTable();
    // Adds a row for what the base table lacks: a line end inside text, which csv quotes, tsv,
    // json and table escape, and a null in the first and last columns. Day 45000 is 2023-03-16 and
    // 0.75 of a day is 18:00:00.
    w.record({Cell::null(), Cell::null(), Cell::date(45000), Cell::time(0.75),
              Cell::text("two\nlines"), Cell::null(), Cell::null()});
    const std::string file = dir.put("mixed.smd", w);
    // The table rows stop at their last visible character: the third row ends after the memo when
    // nulls are blank, yet reaches the price column when nulls are shown as a dash.
    const FormatCase cases[] = {
        {{"--format", "csv"},
         "name,qty,when,at,memo,odd,price\n"
         "Ann Lee,3,1900-01-01,12:00:00,plain,,2.5\n"
         "\"B, \"\"quoted\"\"\",-0.5,,,tab\there\\back,,1e-7\n"
         ",,2023-03-16,18:00:00,\"two\nlines\",,\n"},
        {{"--format", "csv", "--no-header", "--null", "NULL"},
         "Ann Lee,3,1900-01-01,12:00:00,plain,NULL,2.5\n"
         "\"B, \"\"quoted\"\"\",-0.5,NULL,NULL,tab\there\\back,NULL,1e-7\n"
         "NULL,NULL,2023-03-16,18:00:00,\"two\nlines\",NULL,NULL\n"},
        {{"--format", "tsv"},
         "name\tqty\twhen\tat\tmemo\todd\tprice\n"
         "Ann Lee\t3\t1900-01-01\t12:00:00\tplain\t\t2.5\n"
         "B, \"quoted\"\t-0.5\t\t\ttab\\there\\\\back\t\t1e-7\n"
         "\t\t2023-03-16\t18:00:00\ttwo\\nlines\t\t\n"},
        {{"--format", "json"},
         "[\n"
         "{\"name\":\"Ann Lee\",\"qty\":3,\"when\":\"1900-01-01\",\"at\":\"12:00:00\","
         "\"memo\":\"plain\",\"odd\":null,\"price\":2.5},\n"
         "{\"name\":\"B, \\\"quoted\\\"\",\"qty\":-0.5,\"when\":null,\"at\":null,"
         "\"memo\":\"tab\\there\\\\back\",\"odd\":null,\"price\":1e-7},\n"
         "{\"name\":null,\"qty\":null,\"when\":\"2023-03-16\",\"at\":\"18:00:00\","
         "\"memo\":\"two\\nlines\",\"odd\":null,\"price\":null}\n"
         "]\n"},
        {{"--format", "ndjson", "--null", "ignored"},
         "{\"name\":\"Ann Lee\",\"qty\":3,\"when\":\"1900-01-01\",\"at\":\"12:00:00\","
         "\"memo\":\"plain\",\"odd\":null,\"price\":2.5}\n"
         "{\"name\":\"B, \\\"quoted\\\"\",\"qty\":-0.5,\"when\":null,\"at\":null,"
         "\"memo\":\"tab\\there\\\\back\",\"odd\":null,\"price\":1e-7}\n"
         "{\"name\":null,\"qty\":null,\"when\":\"2023-03-16\",\"at\":\"18:00:00\","
         "\"memo\":\"two\\nlines\",\"odd\":null,\"price\":null}\n"},
        {{"--format", "ndjson", "--no-header"},
         "[\"Ann Lee\",3,\"1900-01-01\",\"12:00:00\",\"plain\",null,2.5]\n"
         "[\"B, \\\"quoted\\\"\",-0.5,null,null,\"tab\\there\\\\back\",null,1e-7]\n"
         "[null,null,\"2023-03-16\",\"18:00:00\",\"two\\nlines\",null,null]\n"},
        // clang-format off
        {{"--format", "table"},
         "name               qty  when        at        memo                            odd     price\n"
         "------------  --------  ----------  --------  ------------------------------  ---  --------\n"
         "Ann Lee              3  1900-01-01  12:00:00  plain                                     2.5\n"
         "B, \"quoted\"       -0.5                        tab\\there\\back                           1e-7\n"
         "                        2023-03-16  18:00:00  two\\nlines\n"},
        {{"--format", "table", "--no-header", "--null", "-"},
         "Ann Lee              3  1900-01-01  12:00:00  plain                           -       2.5\n"
         "B, \"quoted\"       -0.5  -           -         tab\\there\\back                  -      1e-7\n"
         "-                    -  2023-03-16  18:00:00  two\\nlines                      -         -\n"},
        // clang-format on
    };
    for (const FormatCase& c : cases) {
        std::vector<std::string> args = c.args;
        // The path goes last, after the options, since it is the same for every case.
        args.push_back(file);
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 0) << c.args[1];
        EXPECT_EQ(r.err, "") << c.args[1];
        EXPECT_EQ(r.out, c.expected) << c.args[1];
    }
}

// A table with columns but no records still has to parse in each format: a lone header line in
// csv, an empty array in json, and no output at all in ndjson, where every line would be a record.
TEST(SmdcatFormats, EmptyTablesAreStillValidOutput) {
    TempDir dir;
    SmdWriter w;
    w.column("a", format::kTypeText, 4).column("b", format::kTypeNumber, 8);
    const std::string file = dir.put("empty.smd", w);  // ends at the data start: open gives -3
    EXPECT_EQ(runSmdcat({"--format", "csv", file}).out, "a,b\n");
    EXPECT_EQ(runSmdcat({"--format", "json", file}).out, "[]\n");
    EXPECT_EQ(runSmdcat({"--format", "ndjson", file}).out, "");
    const Outcome r = runSmdcat({"--format", "table", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Widths come from the column descriptions as there are no rows: 4 for the text, 8 for the
    // number, two spaces between. The number's title is right-aligned, so 12 spaces separate a
    // from b.
    EXPECT_EQ(r.out, "a            b\n----  --------\n");
}

// A repeated key would lose a value in many JSON readers. The second x becomes x_2, and the
// nameless third column is called after its position, column_3.
TEST(SmdcatFormats, JsonKeysAreUniqueAndNamed) {
    TempDir dir;
    SmdWriter w;
    w.column("x", format::kTypeNumber, 8)
        .column("x", format::kTypeNumber, 8)
        .column("", format::kTypeNumber, 8);
    w.record({Cell::number(1), Cell::number(2), Cell::number(3)});
    EXPECT_EQ(runSmdcat({"--format", "ndjson", dir.put("dup.smd", w)}).out,
              "{\"x\":1,\"x_2\":2,\"column_3\":3}\n");
}

// In csv the second file's header simply follows the first file's rows. Only table output puts a
// title above each file and an empty line between them.
TEST(SmdcatFormats, SeveralFilesFollowOneAnotherWithTitlesInTables) {
    TempDir dir;
    SmdWriter a, b;
    a.column("a", format::kTypeText, 3).record({Cell::text("x")});
    b.column("b", format::kTypeText, 3).record({Cell::text("y")});
    const std::string fa = dir.put("a.smd", a), fb = dir.put("b.smd", b);
    EXPECT_EQ(runSmdcat({"--format", "csv", fa, fb}).out, "a\nx\nb\ny\n");
    EXPECT_EQ(runSmdcat({"--format", "table", fa, fb}).out,
              "==> " + fa + " <==\na\n---\nx\n\n==> " + fb + " <==\nb\n---\ny\n");
}

// ---------------------------------------------------------------------------
// Values

TEST(SmdcatValues, NumbersAreShortestRoundTripDecimals) {
    // The order matters: the JSON check below looks for the run from -0 to 5e-324 as neighbouring
    // lines. The layout switches at 1e21 and below 1e-6, so 1e20 and 0.000001 are plain while 1e21
    // and 1e-7 take an exponent.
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
        // One record per value keeps line i of the output equal to case i.
        expected += text + "\n";
    }
    const std::string file = dir.put("numbers.smd", w);
    EXPECT_EQ(runSmdcat({"--format", "csv", "--no-header", file}).out, expected);

    // JSON has no nan or infinities: they are null there.
    const Outcome json = runSmdcat({"--format", "ndjson", "--no-header", file});
    // Searches for the six neighbouring cases -0, 0, nan, inf, -inf and the smallest denormal. The
    // leading line end anchors the match to whole lines.
    EXPECT_NE(json.out.find("\n[-0]\n[0]\n[null]\n[null]\n[null]\n[5e-324]\n"), std::string::npos)
        << json.out;
}

// The number layout written out plainly over the standard library's shortest
// digits, to check the formatter's fast and general paths against.
std::string referenceNumber(double v) {
    // The longest result, such as -1.7976931348623157e+308, takes 24 characters, so to_chars
    // cannot run out of room here.
    char sci[64];
    // Without a precision argument to_chars gives the fewest digits that read back as the same
    // double, for example 1.23456e+02 for 123.456.
    const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    std::string s(static_cast<const char*>(sci), end);
    const bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    const size_t e = s.find('e');
    std::string digits = s.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // n is the number of digits before the decimal point, one more than the exponent, and k the
    // number of significant digits. For 1.23456e+02 the digits are 123456, n is 3 and k is 6. stoi
    // accepts the plus sign and the leading zero.
    const int n = std::stoi(s.substr(e + 1)) + 1;
    const int k = static_cast<int>(digits.size());
    std::string out = negative ? "-" : "";
    // Whole numbers are padded with zeros up to 21 digits: 1e20 has k = 1 and n = 21, so 20 zeros
    // follow the 1. For 1e21 n is 22 and the exponent form below takes over.
    if (k <= n && n <= 21) return out + digits + std::string(static_cast<size_t>(n - k), '0');
    // The point falls inside the digits: 123456 with n = 3 becomes 123.456.
    if (0 < n && n <= 21)
        return out + digits.substr(0, static_cast<size_t>(n)) + "." +
               digits.substr(static_cast<size_t>(n));
    // Small values get up to five zeros after the point: 1e-6 has n = -5 and gives 0.000001, while
    // 1e-7 has n = -6 and falls through to the exponent form.
    if (-6 < n && n <= 0) return out + "0." + std::string(static_cast<size_t>(-n), '0') + digits;
    // Exponent form with one digit before the point, and no point when that is the only digit.
    // 1.5e-7 has the digits 15 and n = -6, so the exponent written is n - 1 = -7, without the zero
    // padding of to_chars.
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    return out + (n - 1 < 0 ? "e-" : "e+") + std::to_string(std::abs(n - 1));
}

TEST(SmdcatValues, NumberFormatterAgreesWithPlainShortestDigits) {
    // The fixed seed makes each run test the same values, so a failure can be repeated.
    std::mt19937_64 rng(7);
    // Hand-picked edges: both layout limits with their neighbours just below, and integers around
    // 2^53, where doubles stop holding every whole number.
    std::vector<double> values = {1e-6,       std::nextafter(1e-6, 0.0),
                                  1e21,       std::nextafter(1e21, 0.0),
                                  0x1p50,     0x1p53,
                                  0x1p53 + 2, 1e15 + 0.3,
                                  123.456,    -9.999999};
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns reach every exponent, denormals included, which random decimals
        // would hardly ever do.
        const uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // Infinities and NaNs must stay out: referenceNumber looks for an exponent, and on text
        // such as nan stoi would throw.
        if (std::isfinite(v)) values.push_back(v);
        // Decimals with few digits, as prices and quantities are.
        const double scale[] = {1, 10, 100, 1000, 1e4, 1e5, 1e6, 1e7};
        // Whole numbers from -1000000000 to 999999999 divided by a power of ten, so at most seven
        // decimals remain.
        values.push_back(
            static_cast<double>(static_cast<int64_t>(rng() % 2000000000) - 1000000000) /
            scale[rng() % 8]);
        // A 53-bit integer converts to double exactly and is then scaled by 2^-90 to 2^29, which
        // gives long digit strings on both sides of the switch between plain and exponent form.
        values.push_back(
            std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 90));
    }
    char buf[smdcat::values::kMaxValueChars];
    for (const double v : values) {
        // The random decimals can produce zero; both signs of it are covered by the fixed cases in
        // NumbersAreShortestRoundTripDecimals.
        if (v == 0) continue;
        // formatNumber returns a length, which is passed to the string so that no terminator in
        // buf is relied on.
        const std::string got(buf, smdcat::values::formatNumber(v, buf));
        // ASSERT ends the test at the first disagreement instead of printing thousands, and
        // hexfloat names the exact double that failed.
        ASSERT_EQ(got, referenceNumber(v)) << std::hexfloat << v;
    }
}

// A date is a whole number of days with 1 as 1900-01-01. Fractions, values that are not finite and
// days outside years 1 to 9999 are printed as plain numbers, so no value is hidden or turned into
// a wrong date.
TEST(SmdcatValues, DatesAndTimesDecodeOrShowTheirNumber) {
    // Day 60 is 1900-03-01 because 1900 has no leap day: 31 + 28 = 59 days come before it. The
    // pairs 2958464 and 2958465, and -693594 and -693595, sit on either side of the range limits.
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
    // Times are fractions of a day, rounded to the nearest second: 0.6 s shows as 00:00:01 and 0.4
    // s as 00:00:00. A value just under 1 can therefore round up to 24:00:00, while 1 itself is
    // out of range and stays a number.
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
    // The loop pairs dates[i] with times[i] in one record, so a case added to one list needs a
    // partner in the other.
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

// Raw output applies to the eight-byte cells only; text is still written as text. Eight 0xff bytes
// are a NaN, yet they appear in full and are not confused with a null, which stays empty in csv
// and null in ndjson.
TEST(SmdcatValues, RawShowsTheEightBytesInFileOrder) {
    TempDir dir;
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8)
        .column("d", format::kTypeDate, 10)
        .column("s", format::kTypeText, 4);
    // Date 1 is the double 3ff0000000000000; stored low byte first it reads 000000000000f03f,
    // which shows that the bytes are not swapped for display.
    w.record({Cell::raw8({1, 2, 3, 4, 5, 6, 7, 8}), Cell::date(1), Cell::text("ab")});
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
    // The literal is split because a hexadecimal escape takes every hex digit that follows, so the
    // e after E1 would become part of it.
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
    // The empty encoding stands for running without the option, which decodes as cp437: only the
    // first row then reads as intended. Bytes that a code page lacks, such as 81 in cp1252, become
    // U+FFFD. The header goes through the same conversion as the cells.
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
        if (!c.encoding.empty()) args.insert(args.end(), {"--encoding", c.encoding});
        args.push_back(file);
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 0) << c.encoding;
        EXPECT_EQ(r.out, c.expected) << c.encoding;
    }
    // An unknown encoding is a usage problem: status 2 rather than 1, and nothing on standard
    // output, not even the header.
    const Outcome bad = runSmdcat({"--encoding", "no-such-code-page", file});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "smdcat: unknown encoding 'no-such-code-page' (see iconv --list)\n");
}

// Whether s is well-formed UTF-8, decoded strictly: shortest forms only, no
// surrogates, nothing past U+10FFFF.
bool strictUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes that the lead byte promises. A stray continuation
        // byte (80 to BF) or a lead of F8 and above gives -1.
        const int n = c < 0x80             ? 0
                      : (c & 0xE0) == 0xC0 ? 1
                      : (c & 0xF0) == 0xE0 ? 2
                      : (c & 0xF8) == 0xF0 ? 3
                                           : -1;
        // The character needs n + 1 bytes. With two bytes left and a three-byte lead, 2 <= 2 holds
        // and the cut sequence is refused before anything past the end is read.
        if (n < 0 || s.size() - i <= static_cast<size_t>(n)) return false;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three continuation bytes. For C3 A9 that is 3, and 3 << 6 | 0x29 gives U+00E9.
        uint32_t cp = n == 0 ? c : c & (0x3Fu >> n);
        for (int k = 1; k <= n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((b & 0xC0) != 0x80) return false;
            cp = cp << 6 | (b & 0x3F);
        }
        // The smallest code point that needs n continuation bytes; anything lower is an overlong
        // form. C0 80 decodes to 0, below 0x80, and is refused.
        static constexpr uint32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kShortest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<size_t>(n) + 1;
    }
    return true;
}

// Readers of the output expect UTF-8 whatever the input holds, and a converter may itself let
// through forms that UTF-8 no longer allows. The check is therefore made on the bytes written,
// with strictUtf8 as the judge.
TEST(SmdcatValues, EveryTextWrittenIsValidUtf8WhateverTheCodePage) {
    TempDir dir;
    SmdWriter w;
    // The column name carries an ill-formed sequence too, since names reach the output by way of
    // headers, keys and SQL.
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
    // Both spellings of UTF-8 are tried, so that treating one of them as already valid input would
    // show up.
    for (const char* encoding : {"UTF-8", "utf8", "UCS-4LE", "cp437", "SHIFT_JIS"}) {
        for (const char* fmt : {"csv", "tsv", "json", "table", "sql"}) {
            const Outcome r = runSmdcat({"--encoding", encoding, "--format", fmt, file});
            EXPECT_EQ(r.status, 0) << encoding << " " << fmt;
            EXPECT_TRUE(strictUtf8(r.out)) << encoding << " " << fmt << ": " << r.out;
        }
    }
    // Each bad byte is replaced by itself, so a five-byte form becomes five U+FFFD. The last text
    // keeps its 7F, because csv does not escape control characters, and U+FFFE passes as
    // well-formed.
    const std::string r = "\uFFFD";
    EXPECT_EQ(runSmdcat({"--encoding", "UTF-8", "--format", "csv", file}).out,
              "t" + r + r + r + r + r + "\n" + r + r + r + r + "\n" + r + r + r + r + r + "\n" + r +
                  r + r + r + r + r + "\n" + r + r + r + r + "\nok \u00e9 \uFFFE\n" + r + r + r +
                  "\x7f\n");
}

// ---------------------------------------------------------------------------
// Options

SmdWriter numberedTable(int n) {
    // Row i holds the number i, so the output tells directly which rows were read.
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8);
    for (int i = 1; i <= n; ++i) w.record({Cell::number(i)});
    return w;
}

// The offset is applied before the limit: offset 2 with limit 2 gives rows 3 and 4. An offset at
// or past the end is no error and leaves only the header.
TEST(SmdcatOptions, LimitAndOffsetChooseTheRows) {
    TempDir dir;
    const std::string file = dir.put("ten.smd", numberedTable(10));
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{"--limit", "3"}, "n\n1\n2\n3\n"},
        {{"--offset", "8"}, "n\n9\n10\n"},
        {{"--offset", "2", "--limit", "2"}, "n\n3\n4\n"},
        {{"--limit", "0"}, "n\n"},
        {{"--offset", "10"}, "n\n"},
        {{"--offset", "50", "--limit", "5"}, "n\n"},
        {{"--limit", "100"}, "n\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--format", "csv", file});
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.expected) << c.args[0] << " " << c.args[1];
    }
}

// The header declares 20 records but 10 exist. With a limit of 4 the reading ends before the gap
// is noticed; without a limit it runs to the end and the status becomes 1, although the row after
// the offset is still written.
TEST(SmdcatOptions, LimitStopsReadingSoATruncatedTailIsNotReported) {
    TempDir dir;
    const std::string file = dir.put("ten.smd", numberedTable(10).recordCount(20));
    const Outcome limited = runSmdcat({"--format", "csv", "--limit", "4", file});
    EXPECT_EQ(limited.status, 0);
    EXPECT_EQ(limited.err, "");
    const Outcome all = runSmdcat({"--format", "csv", "--offset", "9", file});
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.out, "n\n10\n");
}

// The display width can differ from the stored one: the capped text shows 73 of 90, and date and
// time columns are widened to the 10 and 8 characters that their text takes. The unrecognised type
// 7 is listed as none instead of failing.
TEST(SmdcatOptions, SchemaListsEveryColumn) {
    TempDir dir;
    SmdWriter w;
    w.column("name", format::kTypeText, 200)
        .column("memo", format::kTypeTextCapped, 90)
        .column("qty", format::kTypeNumber, 6)
        .column("born", format::kTypeDate, 8)
        .column("at", format::kTypeTime, 5)
        .column("odd", 7, 4)
        .column("twenty_two_characters!", format::kTypeNumberAlt, 8);
    const std::string file = dir.put("schema.smd", w);
    const Outcome r = runSmdcat({"--schema", "--format", "csv", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "position,name,kind,width,display_width\n"
              "1,name,text,200,200\n"
              "2,memo,text,90,73\n"
              "3,qty,number,6,6\n"
              "4,born,date,8,10\n"
              "5,at,time,5,8\n"
              "6,odd,none,4,4\n"
              "7,twenty_two_characters!,number,8,8\n");
    // clang-format off
    EXPECT_EQ(runSmdcat({"--schema", "--format", "table", file}).out,
              "position  name                    kind    width  display_width\n"
              "--------  ----------------------  ------  -----  -------------\n"
              "       1  name                    text      200            200\n"
              "       2  memo                    text       90             73\n"
              "       3  qty                     number      6              6\n"
              "       4  born                    date        8             10\n"
              "       5  at                      time        5              8\n"
              "       6  odd                     none        4              4\n"
              "       7  twenty_two_characters!  number      8              8\n");
    // clang-format on
}

// The filter build and file id are reported by the filter library, so another build of it changes
// this expected text. The data start is 2132 for a table with one column.
TEST(SmdcatOptions, InfoShowsHeaderFactsAndTheFilter) {
    TempDir dir;
    SmdWriter w = numberedTable(3);
    w.fixedWidth().recordCount(5);
    const std::string file = dir.put("info.smd", w);
    // Asked of the file system, so that the expected size does not depend on how the writer lays
    // out records.
    const auto size = fs::file_size(file);
    const Outcome r = runSmdcat({"--info", file});
    EXPECT_EQ(r.status, 1);  // two records are missing
    EXPECT_EQ(r.out, "file: " + file +
                         "\nformat: Smart DataBase\n"
                         "records declared: 5\n"
                         "records present: 3\n"
                         "fields: 1\n"
                         "layout: fixed width\n"
                         "data start: 2132\n"
                         "file size: " +
                         std::to_string(size) +
                         "\nfilter build: Oct 12 1995 17:03:19\n"
                         "filter file id: 1200\n");
    EXPECT_EQ(r.err, "smdcat: " + file +
                         ": warning: the header declares 5 records, but the file holds 3\n");
}

// The output name is the input's name with its extension replaced by the format's: beta.db becomes
// beta.json. The directory does not exist beforehand; smdcat makes it.
TEST(SmdcatOptions, OutputDirGetsOneFilePerInput) {
    TempDir dir;
    const std::string a = dir.put("alpha.smd", numberedTable(2));
    const std::string b = dir.put("beta.db", numberedTable(1));
    const fs::path out = dir.path() / "out";
    const Outcome r = runSmdcat({"-o", out.string(), "--format", "json", a, b});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(out / "alpha.json"), "[\n{\"n\":1},\n{\"n\":2}\n]\n");
    EXPECT_EQ(readFile(out / "beta.json"), "[\n{\"n\":1}\n]\n");

    // csv by default; a bad input makes no file and does not stop the others.
    const Outcome partly =
        runSmdcat({"--output-dir", out.string(), a, (dir.path() / "missing.smd").string()});
    EXPECT_EQ(partly.status, 1);
    EXPECT_EQ(readFile(out / "alpha.csv"), "n\n1\n2\n");
    EXPECT_FALSE(fs::exists(out / "missing.csv"));

    fs::create_directory(dir.path() / "sub");
    // Shares the stem alpha with the first input, so both would become alpha.csv. That is refused
    // with status 2 instead of letting the second replace the first.
    const std::string twin = dir.put("sub/alpha.smd", numberedTable(1));
    const Outcome clash = runSmdcat({"-o", out.string(), a, twin});
    EXPECT_EQ(clash.status, 2);
    EXPECT_EQ(clash.err, "smdcat: " + a + " and " + twin + " would both be written to " +
                             out.string() + "/alpha.csv\n");
}

// The names in a directory, sorted.
std::vector<std::string> listing(const fs::path& dir) {
    // directory_iterator has no defined order, so the names are sorted to make two listings
    // comparable.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// An input is recognised by the file it is, not by its path: through the same name, a doubled
// slash, a hard link, a symbolic link or standard input. The tool refuses with status 2, leaving
// inputs and directory unchanged.
TEST(SmdcatOptions, OutputDirNeverWritesOverAnInput) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    const std::string a = dir.put("a.smd", numberedTable(1));
    const std::string b = dir.put("b.smd", numberedTable(2));
    const std::string data = dir.put("out/data.csv", numberedTable(3));  // a table named .csv
    // The output of a.smd would be named a.csv, which here is a second name of b.smd; writing it
    // in place would destroy b.
    fs::create_hard_link(b, out / "a.csv");
    fs::create_directory(dir.path() / "sym");
    fs::create_symlink(a, dir.path() / "sym/a.csv");
    const std::string stdinFile = dir.put("out/stdin.json", numberedTable(4));
    struct Case {
        std::vector<std::string> args;
        std::string stdinPath, overwritten, input;
    };
    // In the hard link case b comes first and its own output b.csv would be harmless. Since the
    // listing must stay unchanged, the check has to cover all inputs before the first output is
    // written.
    const Case cases[] = {
        {{"-o", out.string(), data}, "/dev/null", out / "data.csv", data},  // smdcat -o . data.csv
        {{"-o", out.string() + "/", data}, "/dev/null", out.string() + "//data.csv", data},
        {{"-o", out.string(), b, a}, "/dev/null", out / "a.csv", b},  // a hard link of b
        {{"-o", dir / "sym", a}, "/dev/null", dir / "sym/a.csv", a},  // a symbolic link to a
        {{"-o", out.string(), "--format", "json", "-"},
         stdinFile,
         out / "stdin.json",
         "(standard input)"},
    };
    for (const Case& c : cases) {
        // Taken afresh for each case, so that a leftover temporary or output file counts as a
        // failure of the case that made it.
        const std::vector<std::string> before = listing(out);
        const Outcome r = runSmdcat(c.args, c.stdinPath);
        EXPECT_EQ(r.status, 2) << c.overwritten;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "smdcat: " + c.overwritten + " would overwrite the input " + c.input +
                             " (choose another output directory)\n");
        EXPECT_EQ(listing(out), before) << c.overwritten;
    }
    // Builds the fixture again from scratch, which gives the bytes that the input held before the
    // runs.
    const auto bytesOf = [](const SmdWriter& w) {
        const std::vector<uint8_t> bytes = w.build();
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(readFile(a), bytesOf(numberedTable(1)));
    EXPECT_EQ(readFile(b), bytesOf(numberedTable(2)));
    EXPECT_EQ(readFile(data), bytesOf(numberedTable(3)));
    EXPECT_EQ(readFile(stdinFile), bytesOf(numberedTable(4)));
}

// Differs from the symbolic link in the test above, which led to an input and was refused. This
// one leads to an unrelated file, so the link itself is replaced by a regular file and its target
// keeps its content.
TEST(SmdcatOptions, OutputDirReplacesAPlantedSymlinkInsteadOfWritingThroughIt) {
    TempDir dir;
    const std::string a = dir.put("a.smd", numberedTable(2));
    const std::string victim = dir.put("victim.txt", std::vector<uint8_t>{'k', 'e', 'e', 'p'});
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    fs::create_symlink(victim, out / "a.csv");
    const Outcome r = runSmdcat({"-o", out.string(), a});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(out / "a.csv"));
    EXPECT_EQ(readFile(out / "a.csv"), "n\n1\n2\n");
    // Exactly one name in the directory shows that no temporary file stays behind after success.
    EXPECT_EQ(listing(out), std::vector<std::string>{"a.csv"});
}

TEST(SmdcatOptions, OutputDirNeverLeavesHalfAFile) {
    // A file size limit of 32 KiB (in the shell's 512-byte blocks) stops the
    // writing of a 200 KB table: with SIGXFSZ ignored the write fails, with
    // it the process is killed.
    TempDir dir;
    const std::string big = dir.put("big.smd", numberedTable(30000));
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    smdtest::writeFile(out / "big.csv", "the output of an earlier run\n");
    // In the script $0 is smdcat, $1 the output directory and $2 the table. An ignored signal
    // stays ignored across exec, which is what makes the write return an error here.
    const std::string failing = R"(trap '' XFSZ; ulimit -f 64; exec "$0" -o "$1" "$2")";
    const Outcome error = runProgram("/bin/sh", {"-c", failing, env("SMDCAT_PATH"), out, big});
    EXPECT_EQ(error.status, 1);
    EXPECT_EQ(error.err, "smdcat: " + (out / "big.csv").string() + ": File too large\n");
    EXPECT_EQ(readFile(out / "big.csv"), "the output of an earlier run\n");
    // After a failed write the partial file must be gone, not only kept apart from big.csv.
    EXPECT_EQ(listing(out), std::vector<std::string>{"big.csv"});

    const std::string killed = R"(ulimit -f 64; exec "$0" -o "$1" "$2")";
    const Outcome crash = runProgram("/bin/sh", {"-c", killed, env("SMDCAT_PATH"), out, big});
    // exec replaces the shell, so it is smdcat itself that dies from the signal. Only the content
    // of big.csv is compared after this, not the listing, as a killed process cannot tidy up.
    EXPECT_EQ(crash.status, 128 + SIGXFSZ);
    EXPECT_EQ(readFile(out / "big.csv"), "the output of an earlier run\n");

    // Without the limit the earlier output is replaced whole.
    std::string csv = "n\n";
    // The whole output takes 168896 bytes, well over the 32768 of the limit, so both limited runs
    // were cut off in the middle.
    for (int i = 1; i <= 30000; ++i) csv += std::to_string(i) + "\n";
    EXPECT_EQ(runSmdcat({"-o", out, big}).status, 0);
    // EXPECT_TRUE on the comparison keeps a failure from printing both large strings.
    EXPECT_TRUE(readFile(out / "big.csv") == csv);
}

// A pipe cannot be seeked, so it exercises a different way of reading than a redirected file; both
// have to give the same rows.
TEST(SmdcatOptions, StandardInputIsReadWhetherFileOrPipe) {
    TempDir dir;
    const std::string file = dir.put("three.smd", numberedTable(3));
    EXPECT_EQ(runSmdcat({"--format", "csv", "-"}, file).out, "n\n1\n2\n3\n");
    const Outcome piped = runProgram(
        "/bin/sh", {"-c", "cat \"$0\" | \"$1\" --format csv -", file, env("SMDCAT_PATH")});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "n\n1\n2\n3\n");
}

TEST(SmdcatOptions, TableOnATerminalCsvOtherwise) {
    TempDir dir;
    const std::string file = dir.put("two.smd", numberedTable(2));
    EXPECT_EQ(runSmdcat({file}).out, "n\n1\n2\n");

    int master = -1, slave = -1;
    struct termios raw {};
    // Raw mode turns off output processing; otherwise the terminal would turn each line end into a
    // carriage return and line feed and the comparison would fail.
    cfmakeraw(&raw);
    ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output becomes the terminal, as it is the one that decides the default format.
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    posix_spawn_file_actions_addclose(&actions, master);
    const std::string program = env("SMDCAT_PATH");
    // posix_spawn takes pointers to non-const char but does not change the arguments, so the casts
    // are harmless. Both strings outlive the call.
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its copy of the slave end. While any copy stays open, the read below
    // would wait for more output instead of ending when the child exits.
    close(slave);
    std::string out;
    char buf[256];
    // On Linux reading the master fails once the last slave end is closed, so any result of zero
    // or less means the end of the output.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(master);
    int ws = 0;
    // Waits only after the output is drained, since a child blocked on a full terminal buffer
    // would never exit.
    waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
    EXPECT_EQ(out, "       n\n--------\n       1\n       2\n");
}

// Status 2 is for a command line that cannot be carried out, as opposed to 1 for problems with the
// data. Nothing may be written to standard output, and the message is followed by a pointer to the
// help.
TEST(SmdcatOptions, UsageErrorsExitWithTwo) {
    TempDir dir;
    const std::string file = dir.put("one.smd", numberedTable(1));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--format", "xml", file},
        {"--limit", "-1", file},
        {"--limit", "many", file},
        {"--schema", "--info", file},
        {"--info", "-o", dir.path().string(), file},
        {"--no-such-option", file},
    };
    for (const auto& args : cases) {
        const Outcome r = runSmdcat(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.out, "");
        // rfind with position 0 tests for a prefix without searching the rest of the text.
        EXPECT_EQ(r.err.rfind("smdcat: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nTry 'smdcat --help' for more information.\n"), std::string::npos);
    }
    const Outcome help = runSmdcat({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Examples:"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
    const Outcome version = runSmdcat({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("smdcat ", 0), 0u);
}

TEST(SmdcatOptions, FilterIsLoadedFromThePathGivenOrRefusedClearly) {
    TempDir dir;
    const std::string file = dir.put("one.smd", numberedTable(1));
    const Outcome given = runSmdcat({"--filter", env("SMD_FILTER_PATH"), "--format", "csv", file});
    EXPECT_EQ(given.status, 0);
    EXPECT_EQ(given.out, "n\n1\n");

    const std::string missing = (dir.path() / "libnothing.so").string();
    const Outcome none = runSmdcat({"--filter", missing, file});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    // Only the start is compared; what follows the path is not pinned.
    EXPECT_EQ(none.err.rfind("smdcat: cannot load the filter: " + missing, 0), 0u) << none.err;

    // A real shared library that is no filter: the C math library.
    Dl_info where{};
    // The cast picks the double overload of cos, and dladdr then names the library that holds it.
    // This gives a path that exists on the host without assuming where its libraries are; a result
    // of 0 means that the lookup failed.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&std::cos)), &where),
              0);
    const Outcome notFilter = runSmdcat({"--filter", where.dli_fname, file});
    EXPECT_EQ(notFilter.status, 2);
    EXPECT_EQ(notFilter.err, "smdcat: " + std::string(where.dli_fname) +
                                 ": no entry point VwGetRtns (not a filter library)\n");
}

// ---------------------------------------------------------------------------
// Nothing reaches a terminal that could move its cursor, retitle or clear it

// Whether s holds a control character other than a line end: C0, DEL or C1
// (U+0080 to U+009F), or a byte that is not well-formed UTF-8.
bool holdsControls(std::string_view s) {
    // Ill-formed bytes count as controls, because a terminal may take a lone byte such as 9B as a
    // C1 control. It also guarantees that the C2 looked for below has a byte after it.
    if (!strictUtf8(s)) return true;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
        // U+0080 to U+009F are encoded as C2 80 to C2 9F. C2 A0, the no-break space, is ordinary
        // text and passes.
        if (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return true;
    }
    return false;
}

TEST(SmdcatTerminal, ControlsInFileNamesAreShownAsEscapes) {
    TempDir dir;
    // An OSC that retitles the terminal, a clear screen, a C1 CSI as a
    // character and as a lone byte, a line end.
    const std::string evil = "t\x1b]0;owned\x07\x1b[2J\xc2\x9b\x9b\n.smd";
    const std::string shown = dir / "t\\x1b]0;owned\\x07\\x1b[2J\\u009b\\x9b\\n.smd";
    // Declaring one record too many forces a warning, so that the name also passes through the
    // message path on standard error.
    const std::string file = dir.put(evil, numberedTable(2).recordCount(3));  // one is missing
    const std::string other = dir.put("other.smd", numberedTable(1));
    const std::string warning =
        "smdcat: " + shown + ": warning: the header declares 3 records, but the file holds 2\n";

    const Outcome table = runSmdcat({"--format", "table", file, other});
    EXPECT_EQ(table.status, 1);
    EXPECT_EQ(table.out, "==> " + shown + " <==\n       n\n--------\n       1\n       2\n\n==> " +
                             other + " <==\n       n\n--------\n       1\n");
    EXPECT_EQ(table.err, warning);

    const Outcome info = runSmdcat({"--info", file});
    EXPECT_EQ(info.out.substr(0, info.out.find('\n') + 1), "file: " + shown + "\n");
    EXPECT_FALSE(holdsControls(info.out)) << info.out;
    EXPECT_EQ(info.err, warning);

    const Outcome missing = runSmdcat({file + ".gone"});
    EXPECT_EQ(missing.err, "smdcat: " + shown + ".gone: No such file or directory\n");
    // Names quoted inside messages too: a table named after the file.
    const Outcome twice = runSmdcat({"--sqlite", dir / "t.db", file, file});
    EXPECT_EQ(twice.status, 2);
    EXPECT_FALSE(holdsControls(twice.err)) << twice.err;
    const Outcome csv = runSmdcat({"--format", "csv", "-o", dir / "out", file, file});
    EXPECT_FALSE(holdsControls(csv.err)) << csv.err;
}

// Escaping is for the table format, which is meant for the screen. Column titles are treated like
// cells, and printable characters above the C1 range, such as U+00A0 and U+00E9, are left as they
// are.
TEST(SmdcatTerminal, TableCellsShowC0DelAndC1ControlsAsEscapes) {
    TempDir dir;
    SmdWriter w;
    w.column("te\x9bxt", format::kTypeText, 30);
    w.record({Cell::text("a\x1b[2Jb")});  // ESC: a clear screen
    w.record({Cell::text("del\x7f end")});
    w.record(
        {Cell::text("c1\x9b"
                    "31m \x85 \x9d")});          // latin1: CSI, NEL, OSC
    w.record({Cell::text("caf\xe9 \xa0nbsp")});  // not controls
    const std::string file = dir.put("cells.smd", w);
    const Outcome r = runSmdcat({"--format", "table", "--encoding", "latin1", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "te\\u009bxt\n"
              "------------------------------\n"
              "a\\x1b[2Jb\n"
              "del\\x7f end\n"
              "c1\\u009b31m \\u0085 \\u009d\n"
              "caf\u00e9 \u00a0nbsp\n");
    EXPECT_FALSE(holdsControls(r.out));
}

// ---------------------------------------------------------------------------
// Bad input

struct BadCase {
    std::string label;
    std::vector<uint8_t> bytes;
    std::string message;  // after "smdcat: PATH: "
};

// Fills up with zeros to the given size; a smaller size would cut the bytes off instead.
std::vector<uint8_t> padded(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

TEST(SmdcatBadInput, EachProblemIsOneLineAndStatusOne) {
    SmdWriter fiftyOne;
    for (int i = 0; i < 51; ++i) fiftyOne.column("c" + std::to_string(i), format::kTypeNumber, 8);
    SmdWriter overlapping;
    // Two column descriptions end at byte 2160, so a data start of 0x840 (2112) falls inside the
    // second one.
    overlapping.column("a", format::kTypeText, 4)
        .column("b", format::kTypeText, 4)
        .dataStart(0x840);

    // Column descriptions end at 2104 + 28 per field: 2160 for two fields and 3224 for the 40
    // declared. A count of 0xFFFF is read as signed and becomes -1. The data start 0x9000 needs
    // padding to 0x9100 bytes, or the file would be refused for its length before the limit of
    // 32767 is tested.
    const BadCase cases[] = {
        {"empty", {}, "the file is empty"},
        {"short", std::vector<uint8_t>(100, 0x41),
         "the file is shorter than a Smart DataBase header (100 bytes; the header takes 2083)"},
        {"negative field count", numberedTable(1).fieldCount(0xFFFF).build(),
         "not a Smart DataBase file: the header gives a field count of -1"},
        {"descriptors past the end", numberedTable(1).fieldCount(40).build(),
         "the header declares 40 fields, whose column descriptions would end at byte 3224, "
         "beyond the end of the file (2145 bytes)"},
        {"51 fields", fiftyOne.build(), "the file has 51 fields; the filter reads at most 50"},
        {"data start past the end",
         SmdWriter().column("a", format::kTypeText, 4).dataStart(9000).build(),
         "the header's data start offset 9000 lies beyond the end of the file (2132 bytes)"},
        {"data start too far",
         padded(SmdWriter().column("a", format::kTypeText, 4).dataStart(0x9000).build(), 0x9100),
         "the header's data start offset 36864 is beyond 32767, the largest the filter reads"},
        {"data start inside the descriptors", overlapping.build(),
         "the header's data start offset 2112 lies inside the column descriptions (which end at "
         "byte 2160)"},
    };
    TempDir dir;
    for (const BadCase& c : cases) {
        const std::string file = dir.put("bad.smd", c.bytes);
        // A refused file must leave standard output empty in each format; json in particular may
        // not write its opening bracket before the file is accepted.
        for (const char* fmt : {"csv", "json", "table"}) {
            const Outcome r = runSmdcat({"--format", fmt, file});
            EXPECT_EQ(r.status, 1) << c.label;
            EXPECT_EQ(r.out, "") << c.label;
            EXPECT_EQ(r.err, "smdcat: " + file + ": " + c.message + "\n") << c.label;
        }
        EXPECT_EQ(runSmdcat({"--info", file}).err, "smdcat: " + file + ": " + c.message + "\n");
    }

    const std::string missing = (dir.path() / "missing.smd").string();
    EXPECT_EQ(runSmdcat({missing}).err, "smdcat: " + missing + ": No such file or directory\n");
    const Outcome directory = runSmdcat({dir.path().string()});
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err, "smdcat: " + dir.path().string() + ": Is a directory\n");
}

// Sizes start at 2083, the length of the header, so that no file is refused merely for being too
// short. The fixed seed repeats the same 20 files in each run.
TEST(SmdcatBadInput, RandomBytesAreRefusedWithoutACrash) {
    TempDir dir;
    std::mt19937 rng(20240601);
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> bytes(2083 + rng() % 6000);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        const std::string file = dir.put("random.smd", bytes);
        const Outcome r = runSmdcat({"--format", "csv", file});
        EXPECT_EQ(r.status, 1) << i;
        EXPECT_EQ(r.err.rfind("smdcat: " + file + ": ", 0), 0u) << r.err;
        // Exactly one line end means one message, with no bytes of the file spilling into it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A cut file still yields the records before the cut, with one warning and status 1. The warning
// distinguishes a record that is missing from one that is there in part.
TEST(SmdcatBadInput, TruncatedFilesShowEveryRecordThatExists) {
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 10);
    for (int i = 1; i <= 5; ++i) w.record({Cell::number(i), Cell::text("rec" + std::to_string(i))});
    const std::vector<uint8_t> whole = w.build();
    // pos[i] is where the body of record i + 1 begins, behind its four-byte block header, so
    // pos[3] - 4 is the first byte after record 3.
    const std::vector<uint32_t> pos = w.recordPositions();
    struct Case {
        std::string label;
        size_t size;
        std::string out, warning;
    };
    // In record 4 two bytes come before the number and its eight bytes before the text. A cut at
    // pos[3] + 2 + 8 + 2 keeps two characters, shown as re. With only three of the number's eight
    // bytes the value is not guessed: both cells stay empty.
    const Case cases[] = {
        {"after record 3", pos[3] - 4, "1,rec1\n2,rec2\n3,rec3\n",
         "the header declares 5 records, but the file holds 3"},
        {"inside the block header of record 4", pos[3] - 2, "1,rec1\n2,rec2\n3,rec3\n",
         "the header declares 5 records, but the file holds 3"},
        {"inside the text of record 4", pos[3] + 2 + 8 + 2, "1,rec1\n2,rec2\n3,rec3\n4,re\n",
         "the header declares 5 records, but the file holds 4, the last one cut short"},
        {"inside the number of record 4", pos[3] + 2 + 3, "1,rec1\n2,rec2\n3,rec3\n,\n",
         "the header declares 5 records, but the file holds 4, the last one cut short"},
        {"only the data area's first byte", pos[0] - 3, "",
         "the header declares 5 records, but the file holds 0"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string file =
            dir.put("cut.smd",
                    std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(c.size)));
        const Outcome r = runSmdcat({"--format", "csv", "--no-header", file});
        EXPECT_EQ(r.status, 1) << c.label;
        EXPECT_EQ(r.out, c.out) << c.label;
        EXPECT_EQ(r.err, "smdcat: " + file + ": warning: " + c.warning + "\n") << c.label;
    }
}

// The two files differ only in the declared count. No records declared and none found is a valid
// empty table with status 0; three declared and none found is a loss and gives status 1, with the
// header written both times.
TEST(SmdcatBadInput, EmptyDataAreaShowsColumnsAndWarnsOnlyWhenRecordsWereDeclared) {
    TempDir dir;
    SmdWriter w;
    w.column("a", format::kTypeText, 4);
    const std::string none = dir.put("none.smd", w);
    const Outcome ok = runSmdcat({"--format", "csv", none});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "a\n");
    EXPECT_EQ(ok.err, "");

    const std::string lost = dir.put("lost.smd", w.recordCount(3));
    const Outcome bad = runSmdcat({"--format", "csv", lost});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "a\n");
    EXPECT_EQ(bad.err, "smdcat: " + lost +
                           ": warning: the header declares 3 records, but the file holds 0\n");
}

// The bad file comes first on purpose, so that the good one is reached only if smdcat goes on
// after an error. The status still reports the failure.
TEST(SmdcatBadInput, OneBadFileDoesNotStopTheOthers) {
    TempDir dir;
    const std::string good = dir.put("good.smd", numberedTable(2));
    const std::string empty = dir.put("empty.smd", std::vector<uint8_t>{});
    const Outcome r = runSmdcat({"--format", "csv", empty, good});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "n\n1\n2\n");
    EXPECT_EQ(r.err, "smdcat: " + empty + ": the file is empty\n");
}

// Two ways of losing messages: a closed descriptor, and /dev/full, where each write fails for lack
// of space. Neither may change the rows, the output files or the status.
TEST(SmdcatBadInput, AClosedOrFullStandardErrorLosesOnlyTheMessages) {
    TempDir dir;
    const std::string tooShort = dir.put("short.smd", std::vector<uint8_t>(100, 0x41));
    const std::string cut = dir.put("cut.smd", numberedTable(3).recordCount(5));  // a warning
    const std::string good = dir.put("good.smd", numberedTable(2));
    const fs::path out = dir.path() / "out";
    struct Case {
        std::string redirect;
        bool toDirectory;
    };
    const Case cases[] = {
        {"2>&-", false},
        {"2>/dev/full", false},
        {"2>&-", true},
        {"2>/dev/full", true},
        // With both closed, the files that smdcat opens must not take their place.
        {">&- 2>&-", true},
    };
    for (const Case& c : cases) {
        // The shell applies the redirection and then becomes smdcat through exec; $0 is the
        // program and $@ its arguments.
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" " + c.redirect,
                                         env("SMDCAT_PATH")};
        if (c.toDirectory) args.insert(args.end(), {"-o", out.string()});
        args.insert(args.end(), {"--format", "csv", tooShort, cut, good});
        // Starts each case without the directory, so that files from the case before cannot
        // satisfy the checks.
        fs::remove_all(out);
        const Outcome r = runProgram("/bin/sh", args);
        // The status comes from the short file and the incomplete table, not from the lost
        // messages.
        EXPECT_EQ(r.status, 1) << c.redirect;
        EXPECT_EQ(r.err, "") << c.redirect;
        if (c.toDirectory) {
            EXPECT_EQ(r.out, "") << c.redirect;
            EXPECT_EQ(readFile(out / "cut.csv"), "n\n1\n2\n3\n") << c.redirect;
            EXPECT_EQ(readFile(out / "good.csv"), "n\n1\n2\n") << c.redirect;
        } else {
            // Nothing comes from the short file, then a header with three rows from the cut one
            // and a header with two from the good one.
            EXPECT_EQ(r.out, "n\n1\n2\n3\nn\n1\n2\n") << c.redirect;
        }
    }
    // Usage errors and --version too.
    const Outcome usage =
        runProgram("/bin/sh", {"-c", "exec \"$0\" --no-such-option 2>&-", env("SMDCAT_PATH")});
    EXPECT_EQ(usage.status, 2);
    const Outcome version =
        runProgram("/bin/sh", {"-c", "exec \"$0\" --version >/dev/full", env("SMDCAT_PATH")});
    // Standard output is different from standard error: output that could not be written is lost
    // data, so even --version fails with status 1 and says so.
    EXPECT_EQ(version.status, 1);
    EXPECT_EQ(version.err, "smdcat: cannot write to standard output: No space left on device\n");
}

// The one record that the file holds is still written; the excessive count only adds a warning and
// status 1.
TEST(SmdcatBadInput, RecordCountBeyondWhatTheFormatCountsIsAWarning) {
    TempDir dir;
    const std::string file = dir.put("many.smd", numberedTable(1).recordCount(65537));
    const Outcome r = runSmdcat({"--format", "csv", "--no-header", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err, "smdcat: " + file +
                         ": warning: the header declares 65537 records, more than the 65535 the "
                         "format can count; only 1 can be read\n");
}

// ---------------------------------------------------------------------------
// Files past 2 GiB and past 4 GiB, made sparse: the holes cost no disk

constexpr uint64_t k2GiB = uint64_t{1} << 31;
// The first offset that a 32-bit position cannot express.
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// A file written at chosen offsets, with holes between them.
class SparseFile {
  public:
    // Creates the file or empties an existing one. When opening fails the constructor throws, and
    // the destructor, which would close the descriptor, does not run.
    explicit SparseFile(const std::string& path)
        : path_(path), fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
        if (fd_ < 0) throw std::runtime_error(path + ": cannot make the file");
    }
    ~SparseFile() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    SparseFile(const SparseFile&) = delete;
    SparseFile& operator=(const SparseFile&) = delete;

    // Writes at an absolute offset, so blocks can be placed in any order and whatever is skipped
    // stays a hole that reads as zeros. A short write counts as a failure, since a half-written
    // block header would make a different table.
    void put(uint64_t offset, const std::vector<uint8_t>& bytes) {
        if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error(path_ + ": cannot write at " + std::to_string(offset));
        }
    }
    // Growing the file adds a hole at the end; a smaller size cuts it.
    void resize(uint64_t size) {
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            throw std::runtime_error(path_ + ": cannot resize to " + std::to_string(size));
        }
    }
    // Bytes that the file takes on disk.
    uint64_t allocated() const {
        struct stat st {};
        ::fstat(fd_, &st);
        // st_blocks counts units of 512 bytes whatever the block size of the file system.
        return static_cast<uint64_t>(st.st_blocks) * 512;
    }

  private:
    std::string path_;
    // Owned by the object: opened in the constructor and closed in the destructor.
    int fd_;
};

// Whether this file system makes a hole of a file grown past its end.
bool sparseFilesWork(const TempDir& dir) {
    // Makes a 1 GiB file with a single byte at its very end and accepts the file system if less
    // than 1 MiB was allocated. Any failure counts as no, so the large tests are skipped rather
    // than failed or allowed to fill the disk.
    try {
        SparseFile f(dir / "probe.sparse");
        f.resize(uint64_t{1} << 30);
        f.put((uint64_t{1} << 30) - 1, {1});
        return f.allocated() < (uint64_t{1} << 20);
    } catch (const std::exception&) {
        return false;
    }
}

constexpr const char* kNoSparseFiles =
    "this file system cannot make sparse files, which tables of gigabytes need here";

std::vector<Cell> numberedRecord(int i) {
    return {Cell::number(i), Cell::text("rec" + std::to_string(i))};
}

// A ~3 GiB table: record 1 at the data start, then a chain of filler blocks
// with bodies of 65535 bytes (holes) up to a record whose block straddles
// 2^31, then records 2 to 1 + recordsPast, every third one behind a filler
// whose body is a hole of 65535 bytes, so that reading them seeks past 2^31.
// Returns its CSV without header.
std::string writeTablePast2GiB(const std::string& path, int recordsPast) {
    SmdWriter w;
    w.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 12);
    w.record(numberedRecord(1)).recordCount(static_cast<uint32_t>(1 + recordsPast));
    // Header and record 1 as the writer makes them; the blocks added by hand start right behind,
    // at head.size().
    const std::vector<uint8_t> head = w.build();
    SparseFile f(path);
    f.put(0, head);
    // Writes only the four-byte header of a block, with the length low byte first, and returns
    // where the next block begins. The body is left to the caller or stays a hole. Lengths above
    // 65535 would lose their high bits.
    const auto block = [&f](uint64_t at, uint8_t type, uint64_t bodyLength) {
        f.put(at,
              {0, type, static_cast<uint8_t>(bodyLength), static_cast<uint8_t>(bodyLength >> 8)});
        return at + format::kBlockHeaderSize + bodyLength;
    };
    constexpr uint64_t kLongestBody = 0xFFFF;
    constexpr uint64_t kLongest = format::kBlockHeaderSize + kLongestBody;
    // The header takes the last bytes up to 2^31 - 2, so the body begins at 2^31 - 1 and crosses
    // the limit after its first byte.
    const uint64_t firstPast = k2GiB - 5;  // record 2's block header
    uint64_t pos = head.size();
    while (firstPast - pos > 2 * kLongest) pos = block(pos, format::kBlockFillerA, kLongestBody);
    // The loop stops with a gap of more than one longest block and at most two, that is 65540 to
    // 131078 bytes. One filler could not span it, but each half is at most 65539, which is 4 +
    // 65535, and is always long enough for a block header.
    const uint64_t half = (firstPast - pos) / 2;  // the rest in two fillers
    block(pos, format::kBlockFillerB, half - format::kBlockHeaderSize);
    // Its length is whatever is left, so that this filler ends exactly at firstPast.
    pos =
        block(pos + half, format::kBlockFillerA, firstPast - pos - half - format::kBlockHeaderSize);

    std::string csv = "1,rec1\n";
    for (int i = 2; i <= 1 + recordsPast; ++i) {
        if (i % 3 == 0) pos = block(pos, format::kBlockFillerA, kLongestBody);
        // The body has to come from the same writer, since its layout follows the columns declared
        // there.
        const std::vector<uint8_t> body = w.recordBody(numberedRecord(i));
        f.put(pos + format::kBlockHeaderSize, body);
        pos = block(pos, 0x00, body.size());
        csv += std::to_string(i) + ",rec" + std::to_string(i) + "\n";
    }
    // Adds zeros behind the last record. They may not turn into rows or a warning, as the declared
    // records have all been read by then. With 3000 records past the limit the fillers take about
    // 66 MB, so the data ends well before 3 GiB and nothing is cut.
    f.resize(3 * (uint64_t{1} << 30));
    return csv;
}

TEST(SmdcatLargeFiles, ATablePast2GiBIsReadWhole) {
    TempDir dir;
    if (!sparseFilesWork(dir)) GTEST_SKIP() << kNoSparseFiles;
    const std::string file = dir / "big.smd";
    const std::string csv = writeTablePast2GiB(file, 3000);
    const Outcome r = runSmdcat({"--format", "csv", "--no-header", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Finds the first differing byte, so that a failure shows an excerpt of up to 40 bytes instead
    // of thousands of lines.
    const auto [differ, _] = std::mismatch(r.out.begin(), r.out.end(), csv.begin(), csv.end());
    EXPECT_TRUE(r.out == csv) << "the output differs from byte " << differ - r.out.begin()
                              << " on: " << std::string(differ, std::min(differ + 40, r.out.end()));
    const Outcome info = runSmdcat({"--info", file});
    EXPECT_EQ(info.status, 0);
    // Record 1 at the data start and the 3000 placed around and past 2^31.
    EXPECT_NE(info.out.find("\nrecords present: 3001\n"), std::string::npos) << info.out;
}

TEST(SmdcatLargeFiles, PastFourGiBOneWarningAndWhatPositionsReachIsRead) {
    TempDir dir;
    if (!sparseFilesWork(dir)) GTEST_SKIP() << kNoSparseFiles;
    const std::string file = dir / "huge.smd";
    {
        // The inner scope closes the descriptor before smdcat opens the file.
        SparseFile f(file);
        f.put(0, numberedTable(3).build());
        // 4294967296 + 4096 = 4294971392, the size named in the warning. The last byte count that
        // positions reach is 2^32 - 1 = 4294967295.
        f.resize(k4GiB + 4096);
    }
    const std::string warning = "smdcat: " + file +
                                ": warning: the file holds 4294971392 bytes, more than the "
                                "4294967295 that positions in the format reach (4 GiB); only "
                                "those are read\n";
    const Outcome r = runSmdcat({"--format", "csv", file});
    // The records near the start are all read, but the file cannot be reached as a whole, so the
    // status is 1 even though no record is missing.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "n\n1\n2\n3\n");
    EXPECT_EQ(r.err, warning);
    const Outcome info = runSmdcat({"--info", file});
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.out.find("\nfile size: 4294971392\n"), std::string::npos) << info.out;
    EXPECT_EQ(info.err, warning);
}

// A filler chain that runs up to 4 GiB and whose last length wraps back to
// the data start: the reading ends with the record before it, and the file
// is called damaged.
TEST(SmdcatLargeFiles, AChainWrappingPast4GiBEndsAndIsDamaged) {
    TempDir dir;
    if (!sparseFilesWork(dir)) GTEST_SKIP() << kNoSparseFiles;
    const std::string file = dir / "wraps.smd";
    {
        SmdWriter w;
        w.column("n", format::kTypeNumber, 8).column("s", format::kTypeText, 12);
        // Declares three records while only one exists, so the reader goes on along the filler
        // chain in search of the second.
        w.record(numberedRecord(1)).recordCount(3);
        const std::vector<uint8_t> head = w.build();
        SparseFile f(file);
        f.put(0, head);
        constexpr uint64_t kLongest = format::kBlockHeaderSize + 0xFFFF;
        uint64_t pos = head.size();
        // Places one filler header every 65539 bytes and leaves the bodies as holes. The loop
        // stops short of 4 GiB so that one last filler, with a length chosen below, can step over
        // the limit.
        for (; pos + kLongest < k4GiB - 0x100; pos += kLongest) f.put(pos, {0, 0x80, 0xFF, 0xFF});
        // The last filler's next block: pos + 4 + length, modulo 2^32, is the data start.
        const uint64_t length = (w.dataStartOffset() + k4GiB - pos - 4) % k4GiB;
        // A block length has 16 bits. For example, with pos 1000 bytes before 4 GiB and a data
        // start of 2160 the length is 1000 - 4 + 2160 = 3156, and the next position, 2^32 + 2160,
        // wraps to 2160. A larger result would be cut and lead elsewhere.
        ASSERT_LE(length, 0xFFFFu);
        f.put(pos, {0, 0x80, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
    }
    const Outcome r = runSmdcat({"--format", "csv", "--no-header", file});
    EXPECT_EQ(r.status, 1);
    // Record 1 appears once: following the wrapped position back to the data start would list it
    // again and again until the declared count is reached.
    EXPECT_EQ(r.out, "1,rec1\n");
    EXPECT_NE(r.err.find(file + ": "), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// The examples

TEST(SmdcatExamples, TheGeneratorStillMakesTheCommittedFiles) {
    // The generator writes into a temporary directory, so the committed examples are only read.
    TempDir dir;
    const Outcome gen = runProgram(SMD_MAKE_EXAMPLES_PATH, {dir.path().string()});
    ASSERT_EQ(gen.status, 0) << gen.err;
    const fs::path committed = fs::path(env("SMD_SOURCE_DIR")) / "examples";
    for (const char* name : {"customers.smd", "parts_fixed.smd"}) {
        const std::string made = readFile(dir.path() / name);
        // Rules out two empty strings comparing as equal.
        EXPECT_FALSE(made.empty()) << name;
        EXPECT_TRUE(made == readFile(committed / name))
            << name << " differs from the generator's output: run smd_make_examples examples";
    }
}

TEST(SmdcatExamples, TheDemoShowsTheCustomerTable) {
    const std::string file =
        (fs::path(env("SMD_SOURCE_DIR")) / "examples" / "customers.smd").string();
    // No encoding is given, so the accented names also depend on the default code page. Row 7 has
    // only an id, and its line ends there without padding.
    const Outcome r = runSmdcat({"--format", "table", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // clang-format off
    EXPECT_EQ(r.out,
              "      id  name                      city                   balance  joined      call_at   note\n"
              "--------  ------------------------  ----------------  ------------  ----------  --------  ----------------------------------------\n"
              "       1  Ada Lovelace              London                  1250.5  1998-03-14  09:30:00  prefers mail\n"
              "       2  Jürgen Müller             München                 -42.25  2001-11-02  14:05:30\n"
              "       3  Françoise Café                                         0  1987-06-30            says \"hi\", often\n"
              "       4  Grace Hopper              Arlington                                   23:59:59\n"
              "       5  Straßenbahn AG            Zürich                   1e+21  2024-02-29  00:00:00  balance    in exponent form\n"
              "       6  Tiny Amounts Ltd          Oslo                  0.000001  1900-01-01  12:00:00  line one\\nline two\n"
              "       7\n");
    // clang-format on
}

// smdcat's CSV is the library's rows written by smdcat's own value formatting:
// the tool adds nothing to what the library reads and leaves nothing out.
std::string csvOf(const std::string& path, bool raw) {
    smdtable* t = nullptr;
    EXPECT_EQ(smdtable_open(path.c_str(), nullptr, &t), SMDTABLE_OK) << smdtable_errmsg(t);
    // Quotes a field only if it holds a comma, a quote or a line end, and doubles the quotes
    // inside: B, "quoted" becomes "B, ""quoted""".
    auto field = [](std::string_view s) {
        if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
        std::string q = "\"";
        for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    std::string out;
    const int n = smdtable_column_count(t);
    for (int i = 0; i < n; ++i) out += (i > 0 ? "," : "") + field(smdtable_column(t, i)->name);
    out += "\n";
    // Any result other than a row ends the loop. An error would thus show as missing rows in the
    // comparison with smdcat's output.
    while (smdtable_next(t) == SMDTABLE_ROW) {
        for (int i = 0; i < n; ++i) {
            if (i > 0) out += ",";
            // Three outcomes per cell: text is quoted where needed, an eight-byte value is
            // formatted from its raw bytes, and a null has no bytes and adds nothing, which leaves
            // an empty field between the commas.
            if (smdtable_cell_type(t, i) == SMDTABLE_CELL_TEXT) {
                out += field(smdtable_cell_text(t, i, nullptr));
            } else if (const unsigned char* bytes = smdtable_cell_raw(t, i)) {
                smdcat::Cell c;
                std::memcpy(c.raw.data(), bytes, 8);
                char buf[smdcat::values::kMaxValueChars];
                smdcat::values::RawText how;
                // The cast needs the library's column kinds and smdcat's ColumnKind to share their
                // numbering; otherwise dates would be formatted as numbers or the reverse. The how
                // result is required by the call but not used here.
                out.append(buf, smdcat::values::formatRawCell(
                                    c, static_cast<smdcat::ColumnKind>(smdtable_column(t, i)->kind),
                                    smdtable_info(t)->date_origin, raw, buf, &how));
            }
        }
        out += "\n";
    }
    // Names and cells have been copied into out by now, so nothing returned refers to the closed
    // table.
    smdtable_close(t);
    return out;
}

TEST(SmdcatExamples, TheCsvIsTheLibrarysRowsAsSmdcatWritesValues) {
    TempDir dir;
    const std::string examples = env("SMD_SOURCE_DIR") + "/examples/";
    // The two examples and the mixed table bring nulls, dates and text in need of quoting; the
    // numbered table adds a plain run of 40 rows.
    for (const std::string& path :
         {examples + "customers.smd", examples + "parts_fixed.smd",
          dir.put("mixed.smd", smdtest::mixedTable()), dir.put("numbers.smd", numberedTable(40))}) {
        const Outcome csv = runSmdcat({"--format", "csv", path});
        // Stops at once when smdcat fails, since comparing the rows would then only hide its
        // message.
        ASSERT_EQ(csv.status, 0) << csv.err;
        EXPECT_EQ(csvOf(path, false), csv.out) << path;
        EXPECT_EQ(csvOf(path, true), runSmdcat({"--format", "csv", "--raw", path}).out) << path;
    }
}

}  // namespace
