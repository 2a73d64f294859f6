#pragma once
// Text helpers: UTF-8 decoding, display width, UTF-16 conversion, compact durations.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qc {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Rune {
  char32_t cp;      // the code point, or U+FFFD for a byte that is not valid UTF-8
  std::size_t len;  // bytes consumed (at least 1 when input remains)
};

// Decodes the code point that starts at `pos` of `s` (pos < s.size()). An invalid or truncated
// sequence, an overlong form or a surrogate yields U+FFFD and consumes one byte.
Rune decodeRune(std::string_view s, std::size_t pos);

// True when the whole text is valid UTF-8.
bool isValidUTF8(std::string_view s);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string validUTF8(std::string_view s);

// Appends the UTF-8 encoding of `cp` to `out`.
void appendUTF8(std::string& out, char32_t cp);

// True for code points that a terminal shows two columns wide (Hangul, CJK, full-width forms).
bool isWide(char32_t cp);

// Columns the text takes in a terminal: wide characters count two, others one.
std::size_t displayWidth(std::string_view s);

// Number of UTF-16 code units of the text; invalid bytes count as one replacement character.
std::size_t utf16Length(std::string_view s);

std::u16string toUTF16(std::string_view s);
std::string fromUTF16(std::u16string_view s);

// Compact duration text with leading zero units left out: "30s", "2m0s", "1h0m0s", "1.5s",
// "250ms"; below one second the largest of ms, µs, ns that fits.
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace qc
