// SPDX-License-Identifier: MIT
// Text from the file's code page: single-byte code pages by table, others
// through iconv, and whatever the bytes, valid UTF-8 out.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/programs.h"
#include "support/smd_writer.h"
#include "table_test_support.h"

namespace {

using namespace smdtabletest;
using smdtest::Cell;
using smdtest::SmdWriter;
using smdtest::TempDir;

// The three bytes are U+FFFD in UTF-8. An expected text repeats this string once for each
// replacement it should hold.
const std::string kFFFD = "\xEF\xBF\xBD";

// Each text through one handle opened with the encoding; the cells as read.
std::vector<std::string> decoded(const char* encoding, const std::vector<std::string>& texts,
                                 const std::string& columnName = "t") {
    // The column is 60 wide, so a test's texts must stay within 60 bytes to come back whole. The
    // random texts below have at most 59.
    SmdWriter w;
    w.column(columnName, kText, 60);
    for (const std::string& s : texts) w.record({Cell::text(s)});
    TempDir dir;
    const smdtable_options o = optionsWith(encoding);
    TablePtr t = openTable(dir.put("t.smd", w), &o);
    std::vector<std::string> out;
    // The column name goes through the same conversion and comes first, so the result has one
    // entry more than texts. With a column count other than 1 it is left out, and the size checks
    // of the callers fail.
    if (smdtable_column_count(t.get()) == 1) out.push_back(smdtable_column(t.get(), 0)->name);
    while (smdtable_next(t.get()) == SMDTABLE_ROW) {
        size_t length = 0;
        const char* s = smdtable_cell_text(t.get(), 0, &length);
        // The length comes from the library, not from a search for a NUL. A null pointer must not
        // reach the std::string constructor, so it gets a marker text instead.
        out.emplace_back(s != nullptr ? std::string(s, length) : "(null)");
    }
    return out;
}

// Well-formed UTF-8 as Unicode defines it, checked by code point: shortest
// form, no surrogates, nothing past U+10FFFF.
bool isValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4
        // is 14, so three. Continuation bytes (0x80 to 0xBF) and 0xF8 upwards match no case and
        // give 0.
        const int n = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
        // Checking the length here keeps s[i + k] below within the string when the last sequence
        // is cut.
        if (n == 0 || i + n > s.size()) return false;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. Thus C3 BC becomes 3 << 6 | 0x3C, which is 0xFC.
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = cp << 6 | (b & 0x3F);
        }
        // Indexed by n: the smallest code point that needs that many bytes. C0 AF decodes to 0x2F,
        // below 0x80, so it is overlong and refused.
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

// The literal for Straße is split because a hex escape takes every hex digit after it: an e
// directly after \xE1 would become part of the escape.
TEST(TableText, SingleByteCodePagesConvertEveryByte) {
    // The default is cp437; tildes come as spaces from the filter.
    EXPECT_EQ(decoded(nullptr,
                      {"J\x81rgen~M\x81ller",
                       "Stra\xE1"
                       "e",
                       "\xD5\xB0"},
                      "Gr\x81n"),
              (std::vector<std::string>{"Grün", "Jürgen Müller", "Straße", "╒░"}));
    // 0x81 is ü in cp437 too, but 0xD5 is ╒ there and ı here, so the second byte shows which table
    // was used.
    EXPECT_EQ(decoded("cp850", {"\x81\xD5"}), (std::vector<std::string>{"t", "üı"}));
    EXPECT_EQ(decoded("latin1", {"caf\xE9", "\xFF"}), (std::vector<std::string>{"t", "café", "ÿ"}));
    // Bytes that a code page leaves undefined become U+FFFD.
    EXPECT_EQ(decoded("cp1252", {"a\x81z"}), (std::vector<std::string>{"t", "a" + kFFFD + "z"}));
}

TEST(TableText, MultiByteEncodingsGoThroughIconvAndBrokenSequencesBecomeReplacements) {
    // 0x82 starts a two-byte character. At the end of a text its second byte is lacking, which
    // must give one replacement and keep the abc before it.
    EXPECT_EQ(decoded("SHIFT_JIS", {"\x82\xA0\x88\x9F", "abc\x82"}),
              (std::vector<std::string>{"t", "あ亜", "abc" + kFFFD}));
    // This encoding has state: ESC $ B switches to two-byte characters and ESC ( B back to ASCII.
    // The escapes themselves must leave nothing in the output.
    EXPECT_EQ(decoded("ISO-2022-JP", {"\x1B$B$\"\x1B(Bx"}), (std::vector<std::string>{"t", "あx"}));
}

TEST(TableText, Utf8InputIsCheckedSoThatOnlyValidUtf8ComesOut) {
    struct Case {
        std::string label, in, out;
    };
    // Each malformed case expects one replacement per input byte, not one per sequence: the
    // five-byte form gives five.
    const Case cases[] = {
        {"valid", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", "Grüß € 😀"},
        {"a lone continuation byte", "a\x80z", "a" + kFFFD + "z"},
        {"an overlong slash", "\xC0\xAF", kFFFD + kFFFD},
        {"an overlong three-byte form", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
        {"a surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        {"a five-byte form", "\xF8\x88\x80\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
        {"a six-byte form", "\xFC\x84\x80\x80\x80\x80",
         kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
        {"past U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        {"the last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"bytes that never occur", "\xFE\xFF", kFFFD + kFFFD},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> out = decoded("UTF-8", {c.in});
        ASSERT_EQ(out.size(), 2u) << c.label;
        EXPECT_EQ(out[1], c.out) << c.label;
    }
    // A cut sequence at the end becomes replacements, however many.
    const std::string cut = decoded("UTF-8", {"ok\xE2\x82"}).at(1);
    // rfind with position 0 can only match at the start, so this is a prefix test. One replacement
    // or two for the cut bytes both pass.
    EXPECT_EQ(cut.rfind("ok" + kFFFD, 0), 0u) << cut;
    EXPECT_TRUE(isValidUtf8(cut));
}

TEST(TableText, RandomBytesInAnyEncodingGiveValidUtf8) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) {
        std::string s(rng() % 60, ' ');
        for (char& c : s) c = static_cast<char>(1 + rng() % 255);  // no NUL: it ends a text
        texts.push_back(s);
    }
    for (const char* encoding : {"cp437", "UTF-8", "SHIFT_JIS", "EUC-JP", "GB18030", "BIG5",
                                 "ISO-2022-JP", "UTF-7", "TCVN"}) {
        const std::vector<std::string> out = decoded(encoding, texts);
        // The 200 texts and the column name make 201 entries. A row lost to a failed conversion
        // would show here, before validity is checked.
        ASSERT_EQ(out.size(), texts.size() + 1) << encoding;
        for (const std::string& s : out) EXPECT_TRUE(isValidUtf8(s)) << encoding;
    }
}

}  // namespace
