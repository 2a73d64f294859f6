// Arbitrary bytes as a screenshot file: the whole decode and the panel search that reads the PNG
// a row at a time must give an error or a result, never crash or read out of bounds. When the
// first byte is odd, the rest gets the PNG signature and every chunk's checksum mended, so that
// the fuzzer reaches the image data behind the checksum test.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/layout.h"
#include "decode/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qc;
  if (size < 1) return 0;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    bytes = std::string("\x89PNG\r\n\x1a\n", 8) + bytes;
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    for (std::size_t at = 8; bytes.size() - at >= 12;) {
      const std::size_t len =
          (std::size_t{p[at]} << 24 | p[at + 1] << 16 | p[at + 2] << 8 | p[at + 3]) & 0xffff;
      p[at] = p[at + 1] = 0;
      if (bytes.size() - at - 12 < len) break;
      const auto crc = static_cast<std::uint32_t>(crc32(0, p + at + 4, static_cast<uInt>(len + 4)));
      for (int i = 0; i < 4; ++i) p[at + 8 + len + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
      at += 12 + len;
    }
  }
  (void)decodePNG(bytes);
  if (auto found = FindViewInPNG(bytes); found && *found) (void)cropFound(std::move(**found));
  return 0;
}
