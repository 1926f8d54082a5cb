// SPDX-License-Identifier: MIT
// The code pages that the WebAssembly build reads from the library's own
// tables: every byte of every table, under every name it is known by, reads
// as the system's iconv reads it, which the native build uses.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "code_pages.h"

namespace {

// The code point of byte b in a code page by iconv, or 0 where iconv
// refuses the byte.
char32_t iconvCodePoint(iconv_t cd, unsigned b) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    unsigned char out[8];
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1)) return 0;
    EXPECT_EQ(sizeof out - outLeft, 4u) << "byte " << b;
    return char32_t{out[0]} | char32_t{out[1]} << 8 | char32_t{out[2]} << 16 |
           char32_t{out[3]} << 24;
}

TEST(BuiltInCodePages, EveryByteUnderEveryNameReadsAsIconvReadsIt) {
    ASSERT_GT(smdt::kBuiltInCodePageCount, 0u);
    for (size_t i = 0; i < smdt::kBuiltInCodePageCount; ++i) {
        const smdt::CodePageTable& page = smdt::kBuiltInCodePages[i];
        for (const char* name : page.aliases) {
            if (name == nullptr) continue;
            SCOPED_TRACE(name);
            EXPECT_EQ(smdt::findCodePage(name), &page);
            iconv_t cd = iconv_open("UTF-32LE", name);
            ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
            for (unsigned b = 0; b < 0x80; ++b) EXPECT_EQ(iconvCodePoint(cd, b), b);
            for (unsigned b = 0x80; b < 0x100; ++b) {
                EXPECT_EQ(iconvCodePoint(cd, b), page.upper[b - 0x80]) << "byte " << b;
            }
            iconv_close(cd);
        }
    }
}

TEST(BuiltInCodePages, NamesAreFoundInAnyCaseAndOnlyWhole) {
    EXPECT_EQ(smdt::findCodePage("CP850"), smdt::findCodePage("cp850"));
    EXPECT_NE(smdt::findCodePage("Windows-1252"), nullptr);
    EXPECT_EQ(smdt::findCodePage("cp85"), nullptr);
    EXPECT_EQ(smdt::findCodePage(""), nullptr);
    EXPECT_TRUE(smdt::isUtf8Name("Utf-8"));
    EXPECT_TRUE(smdt::isUtf8Name("UTF8"));
    EXPECT_FALSE(smdt::isUtf8Name("utf-16"));
}

}  // namespace
