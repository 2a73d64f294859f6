/*
 * Encodes the embedded logo as a Base64 data URL and puts it into the page template, so the page
 * carries its image itself; no state is kept between calls.
 */
#include "ui/page.h"

#include <cstddef>
#include <cstdint>

namespace qc {

std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the uint8_t step, a byte from 0x80 up would sign-extend where char is signed and
    // overwrite its neighbours' bits.
    const std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                            std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // With one byte left, 0x4D, n is 0x4D0000, the indexes are 19 and 16, and the output ends in
    // "TQ==".
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string logoDataURL() { return "data:image/png;base64," + base64Encode(logoPNG()); }

std::string fillLogo(std::string_view page, std::string_view logoURL) {
  static constexpr std::string_view kPlaceholder = "{{LOGO}}";
  std::string out(page);
  if (const auto at = out.find(kPlaceholder); at != std::string::npos) {
    // The search is not repeated, so a placeholder inside logoURL would stay as text.
    out.replace(at, kPlaceholder.size(), logoURL);
  }
  return out;
}

std::string pageHTML() { return fillLogo(pageTemplate(), logoDataURL()); }

}  // namespace qc
