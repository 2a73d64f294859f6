#include "shotgen.h"

#include <algorithm>
#include <cmath>

#include "decode/layout.h"

namespace qc::shotgen {

std::int64_t panelWidth(const PanelSpec& p) { return std::llround(kPanelUnitsWide * p.scale); }
std::int64_t panelHeight(const PanelSpec& p) { return std::llround(p.heightUnits * p.scale); }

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
}

Image drawShot(const ShotSpec& spec) {
  Image img(spec.width, spec.height);
  drawScene(img, spec.seed);
  if (spec.panel) drawPanel(img, *spec.panel);
  return img;
}

}  // namespace qc::shotgen
