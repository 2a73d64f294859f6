#include "decode/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decode/png.h"

namespace qc {

namespace {

bool isMarker(const Image& img, std::int64_t x, std::int64_t y) {
  return near(rgbAt(img, x, y), kMarkerGreen, kMarkerTolerance);
}

}  // namespace

std::optional<View> FindView(const Image& img) {
  const std::int64_t w = img.width();
  const std::int64_t h = img.height();
  for (std::int64_t y = 0; y < h - 1; ++y) {
    std::int64_t start = -1;
    // x == w never matches: it closes a run that reaches the right edge.
    for (std::int64_t x = 0; x <= w; ++x) {
      bool match = x < w && isMarker(img, x, y);
      if (match) {
        if (start < 0) start = x;
        continue;
      }
      if (start < 0) continue;
      std::int64_t length = x - start;
      if (length >= kMinBarLength && isMarker(img, start + length / 2, y + 1)) {
        return measure(img, start, y, length);
      }
      start = -1;
    }
  }
  return std::nullopt;
}

View measure(const Image& img, std::int64_t x, std::int64_t y, std::int64_t width) {
  std::int64_t end = y + 2;
  while (end < img.height() && near(rgbAt(img, x, end), kPanelBackground, kBackgroundTolerance)) ++end;
  std::int64_t height = std::max(end - y, kMinPanelHeight);

  std::int64_t fit = std::min<std::int64_t>(img.width() - kScreenMargin, static_cast<std::int64_t>(kNominalWidth));
  double scale = 1.0;
  if (std::llabs(width - fit) > kScaleOneTolerance) scale = static_cast<double>(width) / kNominalWidth;
  return View{x, y, width, height, scale};
}

Result<Crop> cropView(const Image& img, const View& view) {
  std::int64_t x0 = std::min(view.X, view.X + view.Width), x1 = std::max(view.X, view.X + view.Width);
  std::int64_t y0 = std::min(view.Y, view.Y + view.Height), y1 = std::max(view.Y, view.Y + view.Height);
  x0 = std::clamp<std::int64_t>(x0, 0, img.width());
  x1 = std::clamp<std::int64_t>(x1, 0, img.width());
  y0 = std::clamp<std::int64_t>(y0, 0, img.height());
  y1 = std::clamp<std::int64_t>(y1, 0, img.height());

  Crop crop{Image(x1 - x0, y1 - y0), {}};
  for (std::int64_t y = y0; y < y1; ++y) {
    std::memcpy(crop.image.row(y - y0), img.row(y) + x0 * 4, crop.image.stride());
  }
  auto png = encodePNG(crop.image);
  if (!png) return fail(png.error());
  crop.png = std::move(*png);
  return crop;
}

Image upscale2x(const Image& img) {
  Image out(img.width() * 2, img.height() * 2);
  for (std::int64_t y = 0; y < img.height(); ++y) {
    const std::uint8_t* src = img.row(y);
    std::uint8_t* dst = out.row(2 * y);
    for (std::int64_t x = 0; x < img.width(); ++x) {
      std::memcpy(dst + 8 * x, src + 4 * x, 4);
      std::memcpy(dst + 8 * x + 4, src + 4 * x, 4);
    }
    std::memcpy(out.row(2 * y + 1), dst, out.stride());
  }
  return out;
}

}  // namespace qc
