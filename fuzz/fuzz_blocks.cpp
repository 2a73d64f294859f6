// Arbitrary small black-and-white images at arbitrary scales through the panel and block search,
// and through the panel search that reads the PNG a row at a time.
//
// Input: two bytes of width, one of height, one of mode, one of scale, then the bits. Images stay
// small, so that each run is cheap: at most 480 pixels wide (room for the panel's 400-pixel bar),
// 128 high and 32768 pixels in all; scales run up to about 2, where a row block still fits. In
// cell mode each bit paints one cell of the blocks' grid at that scale (a white start bar is then
// one row of set bits), otherwise one pixel; the bits repeat over the image. A byte 0x5A paints
// marker green, 0xA5 half-transparent pixels; without marker green there is no panel to look for.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode/codec.h"
#include "decode/layout.h"
#include "decode/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qc;
  if (size < 5) return 0;
  const std::int64_t w = 1 + ((data[0] | data[1] << 8) % 480);
  const std::int64_t h = std::min<std::int64_t>(1 + data[2] % 128, 32768 / w);
  const bool cells = data[3] & 1;
  const double scale = 0.05 + data[4] / 128.0;
  data += 5, size -= 5;
  const bool green = size > 0 && std::memchr(data, 0x5A, size) != nullptr;
  // Pixels per cell in cell mode; one pixel a bit otherwise.
  const double cell = cells ? std::max(1.0, kCellUnits * scale) : 1.0;
  const auto perRow = static_cast<std::int64_t>(std::ceil(static_cast<double>(w) / cell));
  Image img(w, h);
  std::int64_t lastCellRow = -1;
  for (std::int64_t y = 0; y < h; ++y) {
    std::uint8_t* p = img.row(y);
    const auto cy = static_cast<std::int64_t>(static_cast<double>(y) / cell);
    if (cells && cy == lastCellRow) {  // the same row of cells as the row above
      std::memcpy(p, img.row(y - 1), img.stride());
      continue;
    }
    lastCellRow = cy;
    for (std::int64_t x = 0; x < w; ++x, p += 4) {
      const auto bit =
          static_cast<std::size_t>(cy * perRow + static_cast<std::int64_t>(static_cast<double>(x) / cell));
      const std::uint8_t byte = size ? data[(bit / 8) % size] : 0;
      const std::uint8_t v = (byte >> (7 - bit % 8)) & 1 ? 255 : 0;
      p[0] = p[1] = p[2] = v, p[3] = 255;
      if (byte == 0x5A) p[0] = 15, p[1] = 184, p[2] = 128;
      if (byte == 0xA5) p[3] = 128;
    }
  }
  auto blocks = FindBlocks(img, scale);
  (void)FindHeaderBlock(img, scale);
  (void)GridFromBlocks(blocks, 124);
  (void)GridFromBlocks(blocks, 136);
  const auto view = green ? FindView(img) : std::nullopt;
  if (view) {
    if (auto crop = cropView(img, *view)) (void)FindBlocks(crop->image, view->Scale);
  }
  // The panel read from the PNG a row at a time is the one found on the whole image, pixel for
  // pixel. Encoding costs more than the search, so only images with a panel or tiny ones are.
  if (!view && w * h > 1024) return 0;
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
