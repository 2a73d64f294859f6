// A screenshot file's bytes through the whole decode and through the panel search that reads the
// PNG a row at a time: each gives an error or a result, never a crash or a read out of bounds,
// and where the whole decode succeeds the row reader finds the same panel with the same pixels.
//
// Every complete chunk's checksum is recomputed before decoding, as PNG libraries' own fuzz
// targets ignore checksums: the decoder checks all of them first, so a mutated input would
// otherwise stop there, and the image data behind them (its inflate, the row filters, the panel
// search) would hardly be reached. The corpus starts from small valid screenshots with the panel
// that fuzz_png_seeds draws.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "decode/layout.h"
#include "decode/png.h"

namespace {

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Writes the right checksum into every chunk that ends inside the bytes, from the first chunk
// after the signature up to IEND; a chunk that runs past the end is left as it is.
void fixChecksums(std::string& bytes) {
  auto* p = reinterpret_cast<unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t at = 8; n >= at && n - at >= 12;) {
    const std::uint32_t len = be32(p + at);
    if (len > n - at - 12) return;
    const auto crc = static_cast<std::uint32_t>(crc32(0, p + at + 4, static_cast<uInt>(len) + 4));
    for (int i = 0; i < 4; ++i) p[at + 8 + len + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    if (std::memcmp(p + at + 4, "IEND", 4) == 0) return;
    at += 12 + std::size_t{len};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qc;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  fixChecksums(bytes);

  auto whole = decodePNG(bytes);
  auto found = FindViewInPNG(bytes);
  if (!whole) return 0;
  // The row reader stops after the panel, so it may succeed where the whole decode fails later
  // on; the other way round it must read what the whole decode read.
  if (!found) __builtin_trap();
  const auto view = FindView(*whole);
  if (found->has_value() != view.has_value()) __builtin_trap();
  if (!view) return 0;
  const FoundView& f = **found;
  if (!(f.view == *view)) __builtin_trap();
  const std::int64_t rows = std::min(view->Height, whole->height() - view->Y);
  if (f.image.width() != view->Width || f.image.height() != rows) __builtin_trap();
  for (std::int64_t y = 0; y < rows; ++y) {
    if (std::memcmp(f.image.row(y), whole->row(view->Y + y) + view->X * 4, f.image.stride()) != 0)
      __builtin_trap();
  }
  return 0;
}
