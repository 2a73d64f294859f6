#include "shotgen.h"

#include <algorithm>
#include <cmath>

#include "decode/codec.h"
#include "decode/layout.h"

namespace qc::shotgen {

std::int64_t panelWidth(const PanelSpec& p) { return std::llround(kPanelUnitsWide * p.scale); }
std::int64_t panelHeight(const PanelSpec& p) {
  double units = static_cast<double>(p.heightUnits);
  if (!p.rowFrames.empty()) {
    units = std::max(units, p.rowOrigin + static_cast<double>(p.rowFrames.size()) * p.rowPitch);
  }
  return std::llround(units * p.scale);
}

void drawBlock(Image& img, const PanelSpec& p, double x0, double y0, int columns, int rows, std::string_view bytes) {
  auto fill = [&](std::int64_t px0, std::int64_t py0, std::int64_t px1, std::int64_t py1, std::uint8_t v) {
    px0 = std::clamp<std::int64_t>(px0, 0, img.width()), px1 = std::clamp<std::int64_t>(px1, 0, img.width());
    py0 = std::clamp<std::int64_t>(py0, 0, img.height()), py1 = std::clamp<std::int64_t>(py1, 0, img.height());
    for (std::int64_t y = py0; y < py1; ++y) {
      std::uint8_t* row = img.row(y);
      for (std::int64_t x = px0; x < px1; ++x) row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v, row[x * 4 + 3] = 255;
    }
  };
  const double s = p.scale;
  for (int r = 0; r < rows; ++r) {
    std::int64_t py0 = p.y + nearest((y0 + kCellUnits * r) * s), py1 = p.y + nearest((y0 + kCellUnits * (r + 1)) * s);
    for (int c = 0; c < columns; ++c) {
      bool on = r == 0;
      if (r > 0) {
        size_t bit = static_cast<size_t>(r - 1) * columns + c;
        on = bit / 8 < bytes.size() && (static_cast<unsigned char>(bytes[bit / 8]) >> (7 - bit % 8)) & 1;
      }
      std::int64_t px0 = p.x + nearest((x0 + kCellUnits * c) * s), px1 = p.x + nearest((x0 + kCellUnits * (c + 1)) * s);
      fill(px0, py0, px1, py1, on ? 255 : 0);
    }
  }
}

void drawScene(Image& img, std::uint32_t seed) {
  // A sky-to-ground gradient with a little deterministic noise. Green stays below 130, so no
  // pixel of the scene can pass for the panel's top bar.
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (std::int64_t y = 0; y < img.height(); ++y) {
    std::uint8_t* row = img.row(y);
    int base = static_cast<int>(y * 96 / std::max<std::int64_t>(img.height(), 1));
    for (std::int64_t x = 0; x < img.width(); ++x) {
      state = state * 1664525u + 1013904223u;
      int noise = static_cast<int>((state >> 24) & 15);
      row[x * 4] = static_cast<std::uint8_t>(60 + base + noise);
      row[x * 4 + 1] = static_cast<std::uint8_t>(70 + base / 2 + noise);
      row[x * 4 + 2] = static_cast<std::uint8_t>(200 - base + noise);
      row[x * 4 + 3] = 255;
    }
  }
}

void drawPanel(Image& img, const PanelSpec& p) {
  std::int64_t w = panelWidth(p), h = panelHeight(p);
  std::int64_t x0 = std::clamp<std::int64_t>(p.x, 0, img.width());
  std::int64_t x1 = std::clamp<std::int64_t>(p.x + w, 0, img.width());
  std::int64_t y0 = std::clamp<std::int64_t>(p.y, 0, img.height());
  std::int64_t y1 = std::clamp<std::int64_t>(p.y + h, 0, img.height());
  for (std::int64_t y = y0; y < y1; ++y) {
    RGB c = y - p.y < kBarRows ? kMarkerGreen : kPanelBackground;
    std::uint8_t* row = img.row(y);
    for (std::int64_t x = x0; x < x1; ++x) {
      row[x * 4] = c.r, row[x * 4 + 1] = c.g, row[x * 4 + 2] = c.b, row[x * 4 + 3] = 255;
    }
  }
  if (p.headerFrame) {
    double x0 = static_cast<double>(w) / p.scale - kHeaderRightMargin - kHeaderColumns * kCellUnits;
    drawBlock(img, p, x0, kHeaderTop, kHeaderColumns, kHeaderRows, *p.headerFrame);
  }
  for (size_t i = 0; i < p.rowFrames.size(); ++i) {
    // Row blocks start on a whole pixel row: the reader measures their cells from the pixel row
    // where it finds the start bar.
    double top = p.rowOrigin + static_cast<double>(i) * p.rowPitch + kRowBlockBelowTop;
    top = static_cast<double>(nearest(top * p.scale)) / p.scale;
    drawBlock(img, p, kRowBlockLeft, top, kRowBlockColumns, kRowBlockRows, p.rowFrames[i]);
  }
}

Image drawShot(const ShotSpec& spec) {
  Image img(spec.width, spec.height);
  drawScene(img, spec.seed);
  if (spec.panel) drawPanel(img, *spec.panel);
  return img;
}

}  // namespace qc::shotgen
