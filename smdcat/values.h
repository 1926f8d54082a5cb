// Turning the values a document delivers into text: numbers, dates, times,
// raw bytes, and the file's code page into UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "smdcat/table.h"

namespace smdcat::values {

// Room that every formatter below needs at most.
inline constexpr size_t kMaxValueChars = 32;

// The shortest decimal that reads back to the same double: plain notation for
// 1e-6 <= |x| < 1e21, exponent notation (1e+21, 1.5e-7) beyond; -0, nan,
// inf, -inf. Writes at most kMaxValueChars bytes to out, returns the length.
size_t formatNumber(double v, char* out);

// A whole day count from the day number origin as YYYY-MM-DD. Returns 0 (and
// writes nothing) when v is not a whole finite day count within years 1 to
// 9999; the caller then shows the number.
size_t formatDate(double v, uint32_t origin, char* out);

// A fraction of a day, 0 <= v < 1, as HH:MM:SS rounded to the second (a value
// that rounds up to the next day gives 24:00:00). Returns 0 outside that range.
size_t formatTime(double v, char* out);

// The 8 bytes in file order as 16 lowercase hex digits.
size_t formatRaw(const std::array<uint8_t, 8>& raw, char* out);

// How a Raw8 cell of a column comes out as text.
enum class RawText : uint8_t {
    Number,  // a number (or a date or time that did not decode) as a number
    Date,
    Time,
    Hex,  // --raw
};

// Formats a Raw8 cell of a column of the given kind; reports what it wrote.
size_t formatRawCell(const Cell& cell, ColumnKind kind, uint32_t origin, bool raw, char* out,
                     RawText* how);

// Decodes text in the file's code page to UTF-8 with iconv. A single-byte
// code page is converted once, byte by byte, into a table when the decoder is
// made, so that a value costs no iconv call; other encodings go through iconv
// per value. Bytes that do not convert become U+FFFD, and so does each byte of
// what iconv writes that does not begin well-formed UTF-8 (it lets code
// points past U+10FFFF and 5- and 6-byte forms through): the text is always
// valid UTF-8.
class TextDecoder {
  public:
    // Null and a message in *error when iconv does not know the encoding.
    static std::unique_ptr<TextDecoder> create(const std::string& encoding, std::string* error);
    ~TextDecoder();
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    // The most UTF-8 bytes that decode() writes for n input bytes.
    static size_t maxOutput(size_t n) { return 8 * n + 8; }
    // Writes the UTF-8 form of the bytes to out (room: maxOutput(bytes.size()))
    // and returns its length.
    size_t decode(std::string_view bytes, char* out);
    std::string decode(std::string_view bytes);

    bool tableDriven() const { return tableDriven_; }

  private:
    explicit TextDecoder(void* cd) : cd_(cd) {}
    void buildTable();
    size_t decodeWithIconv(std::string_view bytes, char* out);

    void* cd_;                 // iconv_t
    std::string iconvOutput_;  // what iconv writes, before it is checked
    bool tableDriven_ = false;
    bool asciiIdentity_ = false;
    std::array<std::array<char, 4>, 256> utf8_{};
    std::array<uint8_t, 256> utf8Len_{};
};

// Number of code points in valid UTF-8 (display width, roughly).
size_t utf8Length(std::string_view s);

// The length of the well-formed UTF-8 sequence at the start of s (1 to 4),
// or 0 when s does not begin with one: no overlong forms, surrogates or code
// points past U+10FFFF.
size_t utf8SequenceLength(std::string_view s);

// Text as it may go to a terminal: control characters, which could move the
// cursor, retitle or clear the screen, become visible escapes. C0 controls
// and DEL show as \n, \t, \r or \xHH, C1 controls (U+0080 to U+009F) as
// \u00HH, and bytes that are not well-formed UTF-8 (file names may hold any)
// as \xHH. Everything else is copied.
void appendVisible(std::string& out, std::string_view s);
std::string visible(std::string_view s);

// Copies s to out with each byte that does not begin a well-formed sequence
// replaced by U+FFFD, writing at most room bytes (whole characters only);
// returns the length written.
size_t copyValidUtf8(std::string_view s, char* out, size_t room);

}  // namespace smdcat::values
