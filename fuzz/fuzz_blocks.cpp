// Arbitrary small black-and-white images at arbitrary scales through the panel and block search,
// and through the panel search that reads the PNG a row at a time.

#include <cstddef>
#include <cstdint>

#include "decode/codec.h"
#include "decode/layout.h"
#include "decode/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qc;
  if (size < 5) return 0;
  const std::int64_t w = 1 + ((data[0] | data[1] << 8) % 700);
  const std::int64_t h = 1 + ((data[2] | (data[3] & 1) << 8) % 400);
  const double scale = 0.05 + data[4] / 24.0;
  data += 5, size -= 5;
  Image img(w, h);
  // One bit a pixel, repeated over the image: white, black, and now and then marker green.
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      std::size_t bit = static_cast<std::size_t>(y * w + x);
      std::uint8_t byte = size ? data[(bit / 8) % size] : 0;
      bool on = (byte >> (bit % 8)) & 1;
      if (byte == 0x5A) img.set(x, y, 15, 184, 128);
      else img.set(x, y, on ? 255 : 0, on ? 255 : 0, on ? 255 : 0, byte == 0xA5 ? 128 : 255);
    }
  }
  auto blocks = FindBlocks(img, scale);
  (void)FindHeaderBlock(img, scale);
  (void)GridFromBlocks(blocks, 124);
  (void)GridFromBlocks(blocks, 136);
  const auto view = FindView(img);
  if (view) {
    if (auto crop = cropView(img, *view)) (void)FindBlocks(crop->image, view->Scale);
  }
  // The panel read from the PNG a row at a time is the one found on the whole image, pixel for
  // pixel. Encoding costs more than the search, so large images without a panel are left out.
  if (!view && w * h > 20000) return 0;
  auto found = FindViewInPNG(*encodePNG(img));
  if (!found || found->has_value() != view.has_value()) __builtin_trap();
  if (view) {
    if (!((*found)->view == *view)) __builtin_trap();
    auto crop = cropView(img, *view);
    auto streamed = cropFound(std::move(**found));
    if (!crop || !streamed || crop->png != streamed->png) __builtin_trap();
  }
  return 0;
}
