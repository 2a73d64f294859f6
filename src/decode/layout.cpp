#include "decode/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "decode/png.h"

namespace qc {

namespace {

bool isMarker(const std::uint8_t* p) { return near(rgbOf(p), kMarkerGreen, kMarkerTolerance); }
bool isBackground(const std::uint8_t* p) { return near(rgbOf(p), kPanelBackground, kBackgroundTolerance); }

std::int64_t scaleFit(std::int64_t imageWidth) {
  return std::min<std::int64_t>(imageWidth - kScreenMargin, static_cast<std::int64_t>(kNominalWidth));
}

View viewOf(Bar bar, std::int64_t y, std::int64_t end, std::int64_t imageWidth) {
  const std::int64_t height = std::max(end - y, kMinPanelHeight);
  double scale = 1.0;
  if (std::llabs(bar.length - scaleFit(imageWidth)) > kScaleOneTolerance) {
    scale = static_cast<double>(bar.length) / kNominalWidth;
  }
  return View{bar.x, y, bar.length, height, scale};
}

}  // namespace

std::optional<Bar> findBar(const std::uint8_t* row, const std::uint8_t* below, std::int64_t width) {
  std::int64_t start = -1;
  // x == width never matches: it closes a run that reaches the right edge.
  for (std::int64_t x = 0; x <= width; ++x) {
    bool match = x < width && isMarker(row + x * 4);
    if (match) {
      if (start < 0) start = x;
      continue;
    }
    if (start < 0) continue;
    std::int64_t length = x - start;
    if (length >= kMinBarLength && isMarker(below + (start + length / 2) * 4)) return Bar{start, length};
    start = -1;
  }
  return std::nullopt;
}

std::optional<View> FindView(const Image& img) {
  for (std::int64_t y = 0; y < img.height() - 1; ++y) {
    if (auto bar = findBar(img.row(y), img.row(y + 1), img.width()))
      return measure(img, bar->x, y, bar->length);
  }
  return std::nullopt;
}

View measure(const Image& img, std::int64_t x, std::int64_t y, std::int64_t width) {
  std::int64_t end = y + 2;
  while (end < img.height() && isBackground(img.row(end) + x * 4)) ++end;
  return viewOf(Bar{x, width}, y, end, img.width());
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

Result<std::optional<FoundView>> FindViewInPNG(std::string_view png) {
  auto rows = PNGRows::open(png);
  if (!rows) return fail(rows.error());
  const std::int64_t w = rows->width(), h = rows->height();
  std::vector<std::uint8_t> row(static_cast<size_t>(w) * 4), below(row.size());
  if (h > 0) {
    if (auto ok = rows->read(row.data()); !ok) return fail(ok.error());
  }
  // Each row is searched once the row under it has arrived, as FindView does.
  std::optional<Bar> bar;
  std::int64_t y = 0;
  for (; y + 1 < h; ++y) {
    if (auto ok = rows->read(below.data()); !ok) return fail(ok.error());
    if ((bar = findBar(row.data(), below.data(), w))) break;
    row.swap(below);
  }
  if (!bar) return std::nullopt;

  // The bar lies inside the screenshot, so the crop's columns are the bar's. Rows are kept from
  // the bar down while the walk down the bar's first column finds background, and at least 40.
  FoundView found{View{}, Image(bar->length, h - y)};
  const size_t offset = static_cast<size_t>(bar->x) * 4, cropStride = found.image.stride();
  std::memcpy(found.image.row(0), row.data() + offset, cropStride);
  std::memcpy(found.image.row(1), below.data() + offset, cropStride);
  std::int64_t end = h;  // the first row below the bar that is not background, once seen
  std::int64_t r = y + 2;
  for (; r < h; ++r) {
    if (auto ok = rows->read(row.data()); !ok) return fail(ok.error());
    if (end == h && !isBackground(row.data() + offset)) end = r;
    if (end != h && r - y >= std::max(end - y, kMinPanelHeight)) break;
    std::memcpy(found.image.row(r - y), row.data() + offset, cropStride);
  }
  found.view = viewOf(*bar, y, end, w);
  found.image.keepRows(r - y);
  return found;
}

Result<Crop> cropFound(FoundView&& found) {
  auto png = encodePNG(found.image);
  if (!png) return fail(png.error());
  return Crop{std::move(found.image), std::move(*png)};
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
