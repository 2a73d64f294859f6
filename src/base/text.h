#pragma once
// Text helpers: UTF-8 decoding, display width, UTF-16 conversion, white space, compact durations.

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

// How many characters of a text from outside (a server message, an answer body, a file name)
// may reach a log line or the status.
inline constexpr std::size_t kOutsideTextChars = 300;

// The text cut after `maxChars` characters on a UTF-8 boundary, followed by "…" when it was
// cut. A byte that is not UTF-8 counts as one character.
std::string clipText(std::string_view s, std::size_t maxChars = kOutsideTextChars);

// The text with its control characters (below U+0020, and U+007F) written as escapes: \n,
// \r, \t, others as \x1b. A line break in a text from outside then cannot start a
// line of its own.
std::string escapeControls(std::string_view s);

// Compact duration text with leading zero units left out: "30s", "2m0s", "1h0m0s", "1.5s",
// "250ms"; below one second the largest of ms, µs, ns that fits.
std::string formatDuration(std::chrono::nanoseconds d);

// True for the code points with the Unicode White_Space property.
bool isUnicodeSpace(char32_t cp);

// The text without leading and trailing Unicode white space. Invalid UTF-8 bytes are kept.
std::string_view trimSpace(std::string_view text);

}  // namespace qc
