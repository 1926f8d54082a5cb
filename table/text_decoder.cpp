// SPDX-License-Identifier: MIT
#include "text_decoder.h"

#ifdef SMDTABLE_BUILTIN_CODE_PAGES
#include "code_pages.h"
#else
#include <iconv.h>
#endif

#include <cerrno>
#include <cstring>

namespace smdt {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr size_t kReplacementSize = 3;

// The length of the well-formed UTF-8 sequence at the start of s, or 0 when
// it is ill-formed; *bad then holds the length of its maximal ill-formed part
// (at least 1).
size_t wellFormedLength(const unsigned char* s, size_t n, size_t* bad) {
    // Reads s[0] unchecked, so n must be at least 1. The bytes 0x80 to 0xC1 and 0xF5 to 0xFF match
    // no branch below: continuation bytes, leads that could only give overlong forms, and leads
    // past U+10FFFF.
    const unsigned c = s[0];
    size_t need;
    unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;  // no overlong forms
        if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        *bad = 1;
        return 0;
    }
    size_t i = 1;
    // Stops at the first byte that does not fit or at the end of the input, and i then counts the
    // bytes that did fit. For E2 82 41 that is 2, so the 41 stays out of the bad part and is read
    // afresh as a letter. ED A0 80 stops at i = 1, as A0 is above hi.
    for (; i < need && i < n; ++i) {
        const unsigned b = s[i];
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) break;
    }
    if (i == need) return need;
    *bad = i;
    return 0;
}

}  // namespace

// Moves the contents to a new block, so pointers into the old one are dead afterwards. The members
// change only after the allocation has succeeded. With a capacity of 256, 200 bytes used and n =
// 100, the 56 free bytes are too few and the capacity doubles to 512.
void ByteBuffer::grow(size_t n) {
    size_t capacity = capacity_ > 0 ? capacity_ : 256;
    while (capacity - used_ < n) capacity *= 2;
    auto data = std::make_unique<char[]>(capacity);
    if (used_ > 0) std::memcpy(data.get(), data_.get(), used_);
    data_ = std::move(data);
    capacity_ = capacity;
}

// One ill-formed sequence settles the answer as Invalid, whatever came before it. An empty string
// is Ascii.
Utf8Shape utf8Shape(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* const end = p + s.size();
    Utf8Shape shape = Utf8Shape::Ascii;
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        size_t bad = 0;
        const size_t n = wellFormedLength(p, static_cast<size_t>(end - p), &bad);
        if (n == 0) return Utf8Shape::Invalid;
        shape = Utf8Shape::Multibyte;
        p += n;
    }
    return shape;
}

// Each maximal ill-formed part becomes a single U+FFFD: 41 E2 82 42 gives 41 EF BF BD 42, five
// bytes out of the twelve reserved.
void appendValidUtf8(std::string_view s, ByteBuffer& out) {
    // Every input byte gives at most the three bytes of U+FFFD.
    char* o = out.reserve(kReplacementSize * s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* end = p + s.size();
    while (p < end) {
        if (*p < 0x80) {
            *o++ = static_cast<char>(*p++);
            continue;
        }
        size_t bad = 0;
        const size_t n = wellFormedLength(p, static_cast<size_t>(end - p), &bad);
        if (n > 0) {
            std::memcpy(o, p, n);
            o += n;
            p += n;
        } else {
            std::memcpy(o, kReplacement, kReplacementSize);
            o += kReplacementSize;
            p += bad;
        }
    }
    // out.size() has not moved since the reserve, so the difference is just what was written here.
    // Nothing else may append to out in between.
    out.commit(static_cast<size_t>(o - (out.data() + out.size())));
}

#ifdef SMDTABLE_BUILTIN_CODE_PAGES

namespace {

// Has no four-byte form: the caller's values come from char16_t entries, so three bytes are
// enough. U+20AC becomes E2 82 AC.
size_t encodeUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
}

}  // namespace

std::unique_ptr<TextDecoder> TextDecoder::create(const std::string& encoding, std::string* error) {
    // UTF-8 gets a decoder without a table, as its characters can span several bytes.
    if (isUtf8Name(encoding)) return std::unique_ptr<TextDecoder>(new TextDecoder());
    const CodePageTable* page = findCodePage(encoding);
    if (page == nullptr) {
        *error = "unknown encoding '" + encoding + "' (this build knows UTF-8 and " +
                 builtInCodePageNames() + ")";
        return nullptr;
    }
    std::unique_ptr<TextDecoder> d(new TextDecoder());
    d->buildTable(page->upper);
    return d;
}

TextDecoder::~TextDecoder() = default;

void TextDecoder::buildTable(const char16_t* upper) {
    for (unsigned b = 1; b < 256; ++b) {
        // Only bytes from 0x80 up are looked up, so upper must hold 128 entries. A zero entry
        // marks a byte without a character and turns into U+FFFD below; b starts at 1, so the
        // lower half cannot give zero.
        const char32_t c = b < 0x80 ? b : upper[b - 0x80];
        if (c == 0) {
            std::memcpy(utf8_[b].data(), kReplacement, kReplacementSize);
            utf8Len_[b] = kReplacementSize;
        } else {
            utf8Len_[b] = static_cast<uint8_t>(encodeUtf8(c, utf8_[b].data()));
        }
    }
    finishTable();
}

// What the system's converter does with UTF-8: each well-formed sequence is
// copied, and each byte that does not begin one becomes U+FFFD.
void TextDecoder::decodeMultiByte(std::string_view bytes, ByteBuffer& out) {
    char* o = out.reserve(kReplacementSize * bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = p + bytes.size();
    while (p < end) {
        size_t bad = 0;
        const size_t n = *p < 0x80 ? 1 : wellFormedLength(p, static_cast<size_t>(end - p), &bad);
        if (n > 0) {
            std::memcpy(o, p, n);
            o += n;
            p += n;
        } else {
            std::memcpy(o, kReplacement, kReplacementSize);
            o += kReplacementSize;
            // Steps over one byte, not over the whole bad part: E2 82 41 gives two U+FFFD and then
            // the letter, where appendValidUtf8 gives one.
            ++p;
        }
    }
    out.commit(static_cast<size_t>(o - (out.data() + out.size())));
}

#else

std::unique_ptr<TextDecoder> TextDecoder::create(const std::string& encoding, std::string* error) {
    iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    // iconv_open reports failure as (iconv_t)-1, not as null. No decoder is built then, so the
    // destructor does not meet that value.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        *error = "unknown encoding '" + encoding + "' (see iconv --list)";
        return nullptr;
    }
    std::unique_ptr<TextDecoder> d(new TextDecoder(cd));
    d->buildTable();
    return d;
}

TextDecoder::~TextDecoder() { iconv_close(static_cast<iconv_t>(cd_)); }

void TextDecoder::buildTable() {
    auto cd = static_cast<iconv_t>(cd_);
    for (unsigned b = 1; b < 256; ++b) {
        // Back to the initial state, so that no byte is judged by what an earlier one left behind.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(b);
        char* inp = &in;
        size_t inLeft = 1;
        char buf[16];
        char* outp = buf;
        size_t outLeft = sizeof buf;
        const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        // Flushes a character that the converter may be holding back until it sees more input; len
        // then counts it too.
        iconv(cd, nullptr, nullptr, &outp, &outLeft);
        const auto len = static_cast<size_t>(outp - buf);
        size_t bad = 0;
        // A byte that the code page does not define still leaves it a single-byte one. The first
        // byte of a longer sequence gives EINVAL instead and ends the table in the last branch.
        if (r == static_cast<size_t>(-1) && errno == EILSEQ) {
            std::memcpy(utf8_[b].data(), kReplacement, kReplacementSize);
            utf8Len_[b] = kReplacementSize;
        } else if (r != static_cast<size_t>(-1) && inLeft == 0 && len >= 1 && len <= 4 &&
                   wellFormedLength(reinterpret_cast<unsigned char*>(buf), len, &bad) == len) {
            std::memcpy(utf8_[b].data(), buf, len);
            utf8Len_[b] = static_cast<uint8_t>(len);
        } else {
            // A byte that starts a sequence, shifts a state, yields more than
            // one character or something that is not one character of UTF-8:
            // not a plain single-byte code page.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            return;
        }
    }
    finishTable();
}

#endif

// Runs only once every entry from 1 to 255 is filled, as it derives the flags from them.
void TextDecoder::finishTable() {
    tableDriven_ = true;
    // Holds if bytes 1 to 0x7F all decode to themselves, which the block copy in decodeByTable
    // relies on. One differing byte, say 0x5C read as a yen sign, rules it out.
    asciiIdentity_ = true;
    for (unsigned b = 1; b < 0x80; ++b) {
        if (utf8Len_[b] != 1 || static_cast<unsigned char>(utf8_[b][0]) != b)
            asciiIdentity_ = false;
    }
    widensHighBytes_ = asciiIdentity_;
    for (unsigned b = 0x80; b < 0x100; ++b) {
        if (utf8Len_[b] < 2) widensHighBytes_ = false;
    }
}

void TextDecoder::decodeByTable(std::string_view bytes, ByteBuffer& out) {
    // Every step stores four bytes, whatever the character's length, and the next one overwrites
    // the surplus. Three input bytes write at most up to offset 12, within the 16 reserved.
    char* o = out.reserve(4 * bytes.size() + 4);
    char* const start = o;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    if (asciiIdentity_) {
        // Plain ASCII, the common case, eight bytes at a time.
        for (uint64_t word; end - p >= 8; p += 8, o += 8) {
            std::memcpy(&word, p, sizeof word);
            // Some byte of the word has its top bit set. p and o still stand before the word, so
            // the loop below takes it and all the rest bytewise.
            if ((word & 0x8080808080808080u) != 0) break;
            std::memcpy(o, p, sizeof word);
        }
    }
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        std::memcpy(o, utf8_[c].data(), 4);
        o += utf8Len_[c];
    }
    out.commit(static_cast<size_t>(o - start));
}

#ifndef SMDTABLE_BUILTIN_CODE_PAGES

// Converts into converted_ first and lets appendValidUtf8 copy it to out, so that out gets
// well-formed UTF-8 whatever iconv produced. The shared buffer and conversion state mean one
// decoder cannot serve two threads at once.
void TextDecoder::decodeMultiByte(std::string_view bytes, ByteBuffer& out) {
    auto cd = static_cast<iconv_t>(cd_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    converted_.clear();
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    size_t room = 4 * inLeft + 16;
    while (inLeft > 0) {
        char* o = converted_.reserve(room);
        char* const start = o;
        size_t outLeft = room;
        const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
        // Saved at once, before another call can change errno.
        const int why = errno;
        converted_.commit(static_cast<size_t>(o - start));
        if (r != static_cast<size_t>(-1)) break;  // all converted
        if (why == E2BIG) {
            // iconv has already moved in and inLeft past what it converted, so the next round
            // resumes there with fresh room. Without progress the same room would fail forever,
            // hence the doubling.
            if (o == start) room *= 2;  // not even one character fitted
            continue;
        }
        // EILSEQ, or a sequence cut by the end of the value (EINVAL): the
        // byte becomes U+FFFD and the conversion goes on after it.
        converted_.append(kReplacement, kReplacementSize);
        // On these errors iconv leaves in at the start of the offending sequence, so this skips
        // just its first byte.
        ++in;
        --inLeft;
    }
    // The end of a shift state may still write.
    size_t outLeft = 16;
    char* o = converted_.reserve(outLeft);
    char* const start = o;
    iconv(cd, nullptr, nullptr, &o, &outLeft);
    converted_.commit(static_cast<size_t>(o - start));
    appendValidUtf8(std::string_view(converted_.data(), converted_.size()), out);
}

#endif

std::string TextDecoder::decode(std::string_view bytes) {
    ByteBuffer out;
    decode(bytes, out);
    // data() may be null when nothing was written, and a std::string should not be built from a
    // null pointer.
    return std::string(out.data() != nullptr ? out.data() : "", out.size());
}

}  // namespace smdt
