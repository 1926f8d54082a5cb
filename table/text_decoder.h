// SPDX-License-Identifier: MIT
// Text in the file's code page to UTF-8, with iconv. A single-byte code page
// is converted once, byte by byte, into a table when the decoder is made, so
// that a value costs no iconv call; other encodings go through iconv per
// value. Built with SMDTABLE_BUILTIN_CODE_PAGES (WebAssembly, no iconv), the
// tables come from code_pages.h and UTF-8 is the only other encoding. Whatever the path, the result
// is valid UTF-8: bytes that do not convert, and anything that iconv lets through which is not
// valid UTF-8 (5- and 6-byte forms, code points past U+10FFFF, surrogates, overlong forms), become
// U+FFFD.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace smdt {

// A growable byte buffer that keeps its memory from use to use.
class ByteBuffer {
  public:
    void clear() { used_ = 0; }
    size_t size() const { return used_; }
    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    // Room for n more bytes at end(); may move the data.
    char* reserve(size_t n) {
        if (capacity_ - used_ < n) grow(n);
        return data_.get() + used_;
    }
    void commit(size_t n) { used_ += n; }
    void append(const char* bytes, size_t n) {
        std::memcpy(reserve(n), bytes, n);
        used_ += n;
    }

  private:
    void grow(size_t n);
    std::unique_ptr<char[]> data_;
    size_t capacity_ = 0;
    size_t used_ = 0;
};

class TextDecoder {
  public:
    // Null and one sentence in *error when the encoding is unknown.
    static std::unique_ptr<TextDecoder> create(const std::string& encoding, std::string* error);
    ~TextDecoder();
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    // Appends the UTF-8 form of bytes to out.
    void decode(std::string_view bytes, ByteBuffer& out) {
        if (tableDriven_) {
            decodeByTable(bytes, out);
        } else {
            decodeMultiByte(bytes, out);
        }
    }
    std::string decode(std::string_view bytes);

    bool tableDriven() const { return tableDriven_; }
    // Every byte below 0x80 stands for itself and every other one gives two
    // bytes or more: a text holds a byte of 0x80 or more exactly when its
    // UTF-8 form is longer.
    bool widensHighBytes() const { return widensHighBytes_; }

  private:
#ifdef SMDTABLE_BUILTIN_CODE_PAGES
    TextDecoder() = default;
    void buildTable(const char16_t* upper);
#else
    explicit TextDecoder(void* cd) : cd_(cd) {}
    void buildTable();
    void* cd_;              // iconv_t
    ByteBuffer converted_;  // iconv's output before it is checked
#endif
    void finishTable();
    void decodeByTable(std::string_view bytes, ByteBuffer& out);
    void decodeMultiByte(std::string_view bytes, ByteBuffer& out);

    bool tableDriven_ = false;
    bool asciiIdentity_ = false;  // bytes 1 to 127 stand for themselves
    bool widensHighBytes_ = false;
    std::array<std::array<char, 4>, 256> utf8_{};
    std::array<uint8_t, 256> utf8Len_{};
};

// What kind of UTF-8 s is: plain ASCII, well-formed with at least one
// multi-byte sequence, or not well-formed.
enum class Utf8Shape { Ascii, Multibyte, Invalid };
Utf8Shape utf8Shape(std::string_view s);

// Appends s to out with every ill-formed UTF-8 sequence replaced by U+FFFD
// (one for each maximal ill-formed part, as Unicode recommends).
void appendValidUtf8(std::string_view s, ByteBuffer& out);

}  // namespace smdt
