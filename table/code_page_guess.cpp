// SPDX-License-Identifier: MIT
#include "code_page_guess.h"

#ifdef SMDTABLE_BUILTIN_CODE_PAGES
#include "code_pages.h"
#else
#include <iconv.h>
#endif

#include <array>
#include <cstdint>

#include "text_decoder.h"

namespace smdt {

namespace {

// What a character is, as far as telling code pages apart needs.
enum class Kind : uint8_t {
    Neutral,  // ASCII other than letters, spaces, punctuation, currency, the Latin-1 signs
    Letter,
    Symbol,  // mathematics, Greek (DOS code pages have it as mathematics), other signs
    Box,     // box drawing and blocks: DOS code pages' graphics, seldom in a table's text
    Bad,     // a C1 control, or a byte that the code page leaves undefined
};

enum class Script : uint8_t { None, Latin, Cyrillic };

struct Char {
    Kind kind = Kind::Neutral;
    Script script = Script::None;
    bool upper = false;
    bool lower = false;
    bool ascii = false;
};

Char letter(Script script, bool upper, bool lower) {
    return Char{Kind::Letter, script, upper, lower, false};
}

// Case in Latin Extended-A, where upper and lower case mostly alternate.
Char latinExtendedA(char32_t c) {
    if (c == 0x178) return letter(Script::Latin, true, false);
    if (c == 0x138 || c == 0x149 || c == 0x17F) return letter(Script::Latin, false, true);
    const bool oddIsUpper = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    const bool upper = ((c & 1) != 0) == oddIsUpper;
    return letter(Script::Latin, upper, !upper);
}

Char classify(char32_t c) {
    if (c >= 0x80 && c <= 0x9F) return Char{Kind::Bad};
    if (c <= 0xBF) return Char{};  // NBSP and the Latin-1 signs: in text on their own
    if (c <= 0xFF) {
        if (c == 0xD7 || c == 0xF7) return Char{Kind::Symbol};
        const bool upper = c < 0xDF;
        return letter(Script::Latin, upper, !upper);
    }
    if (c <= 0x17F) return latinExtendedA(c);
    if (c <= 0x24F) return letter(Script::Latin, false, false);
    if (c >= 0x400 && c <= 0x4FF) {
        const bool upper = c < 0x430 || (c >= 0x460 && (c & 1) == 0);
        return letter(Script::Cyrillic, upper, !upper);
    }
    if (c >= 0x2010 && c <= 0x205F) return Char{};                 // dashes, quotes, ellipsis
    if (c == 0x20AC || c == 0x2116 || c == 0x2122) return Char{};  // euro, numero, trade mark
    if (c >= 0x2500 && c <= 0x25FF) return Char{Kind::Box};
    if (c == 0xFFFD) return Char{Kind::Bad};
    return Char{Kind::Symbol};
}

using CodePage = std::array<Char, 256>;

void readAscii(CodePage* page) {
    for (unsigned b = 0; b < 0x80; ++b) {
        const bool upper = b >= 'A' && b <= 'Z', lower = b >= 'a' && b <= 'z';
        (*page)[b] = upper || lower ? Char{Kind::Letter, Script::Latin, upper, lower, true}
                                    : Char{Kind::Neutral, Script::None, false, false, true};
    }
}

#ifdef SMDTABLE_BUILTIN_CODE_PAGES

// The characters of a single-byte code page; false when no table has it.
bool readCodePage(const char* name, CodePage* page) {
    const CodePageTable* table = findCodePage(name);
    if (table == nullptr) return false;
    readAscii(page);
    for (unsigned b = 0x80; b < 0x100; ++b) {
        const char32_t c = table->upper[b - 0x80];
        (*page)[b] = classify(c != 0 ? c : char32_t{0xFFFD});
    }
    return true;
}

#else

// The characters of a single-byte code page; false when iconv does not know it.
bool readCodePage(const char* name, CodePage* page) {
    iconv_t cd = iconv_open("UTF-32LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    readAscii(page);
    for (unsigned b = 0x80; b < 0x100; ++b) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(b);
        unsigned char out[16];
        char* inp = &in;
        char* outp = reinterpret_cast<char*>(out);
        size_t inLeft = 1, outLeft = sizeof out;
        const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        const bool one = r != static_cast<size_t>(-1) && sizeof out - outLeft == 4;
        const char32_t c = one ? char32_t{out[0]} | char32_t{out[1]} << 8 | char32_t{out[2]} << 16 |
                                     char32_t{out[3]} << 24
                               : char32_t{0xFFFD};
        (*page)[b] = classify(c);
    }
    iconv_close(cd);
    return true;
}

#endif

int unaryScore(const Char& c) {
    switch (c.kind) {
        case Kind::Letter:
            return 1;
        case Kind::Symbol:
            return -1;
        case Kind::Box:
            return -3;
        case Kind::Bad:
            return -10;
        case Kind::Neutral:
            break;
    }
    return 0;
}

// Two neighbours, one of them at least from a byte of 0x80 or more. Letters
// of one script side by side make words; accented Latin letters come between
// plain ones, not in long runs of their own (that is how Cyrillic text looks
// when read in a Latin code page); a capital after a small letter and a sign
// inside a word are unlikely. Box drawing comes in lines and frames, one
// piece beside the next, which outweighs the pieces' own penalty: a DOS
// table's frame must not read better as a run of Cyrillic capitals, and a
// letter twice over ("ДД", what "──" is in cp1251) makes no word.
int pairScore(const Char& a, const Char& b, bool sameByte) {
    if (a.kind == Kind::Box && b.kind == Kind::Box) return 5;
    const bool la = a.kind == Kind::Letter, lb = b.kind == Kind::Letter;
    if (la && lb) {
        int s;
        if (sameByte && !a.ascii) {
            s = -1;
        } else if (a.script != b.script) {
            s = -3;
        } else if (a.script == Script::Latin && !a.ascii && !b.ascii) {
            s = 0;
        } else {
            s = 2;
        }
        if (a.lower && b.upper) s -= 2;
        return s;
    }
    const bool signA = a.kind == Kind::Symbol || a.kind == Kind::Box;
    const bool signB = b.kind == Kind::Symbol || b.kind == Kind::Box;
    if ((la && signB) || (lb && signA)) return -2;
    return 0;
}

int64_t score(std::string_view sample, const CodePage& page) {
    int64_t total = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(sample.data());
    const size_t n = sample.size();
    for (size_t i = 0; i < n; ++i) {
        const bool high = p[i] >= 0x80;
        if (high) total += unaryScore(page[p[i]]);
        if (i + 1 < n && (high || p[i + 1] >= 0x80))
            total += pairScore(page[p[i]], page[p[i + 1]], p[i] == p[i + 1]);
    }
    return total;
}

bool plainAscii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

std::string guessEncoding(std::string_view sample) {
    if (plainAscii(sample)) return kGuessedCodePages[0];
    if (utf8Shape(sample) == Utf8Shape::Multibyte) return "UTF-8";
    const char* best = kGuessedCodePages[0];
    int64_t bestScore = INT64_MIN;
    CodePage page;
    for (const char* name : kGuessedCodePages) {
        if (!readCodePage(name, &page)) continue;
        const int64_t s = score(sample, page);
        if (s > bestScore) {
            best = name;
            bestScore = s;
        }
    }
    return best;
}

}  // namespace smdt
