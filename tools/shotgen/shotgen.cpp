/*
 * Paints a synthetic screenshot from back to front: drawShot fills the image with the scene,
 * drawPanel covers part of it with the bar and background, and drawBlock lays the frame bytes on
 * top as black and white cells. Each step overwrites opaque pixels, so this order matters.
 * Positions inside the panel are in layout units and become pixels through the scale, while the
 * panel's own origin is already in pixels.
 */
#include "shotgen.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "decode/codec.h"
#include "decode/layout.h"

namespace qc::shotgen {

std::int64_t panelWidth(const PanelSpec& p) { return std::llround(kPanelUnitsWide * p.scale); }
std::int64_t panelHeight(const PanelSpec& p) {
  // With the default origin and pitch, five rows need 40 + 5 · 124 = 660 units and raise the
  // default 620; four need 536 and leave it alone.
  double units = static_cast<double>(p.heightUnits);
  if (!p.rowFrames.empty()) {
    units = std::max(units, p.rowOrigin + static_cast<double>(p.rowFrames.size()) * p.rowPitch);
  }
  return std::llround(units * p.scale);
}

void drawBlock(Image& img, const PanelSpec& p, double x0, double y0, int columns, int rows, std::string_view bytes) {
  auto fill = [&](std::int64_t px0, std::int64_t py0, std::int64_t px1, std::int64_t py1, std::uint8_t v) {
    // Clamping both edges turns a cell outside the image into an empty range, so the loops write
    // nothing out of bounds.
    px0 = std::clamp<std::int64_t>(px0, 0, img.width()), px1 = std::clamp<std::int64_t>(px1, 0, img.width());
    py0 = std::clamp<std::int64_t>(py0, 0, img.height()), py1 = std::clamp<std::int64_t>(py1, 0, img.height());
    for (std::int64_t y = py0; y < py1; ++y) {
      std::uint8_t* row = img.row(y);
      for (std::int64_t x = px0; x < px1; ++x) row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v, row[x * 4 + 3] = 255;
    }
  };
  const double s = p.scale;
  for (int r = 0; r < rows; ++r) {
    // Both edges are rounded from layout units instead of adding a rounded cell size. Neighbouring
    // cells thus share an edge, without gaps or overlaps, and rounding errors do not build up
    // across the block.
    std::int64_t py0 = p.y + nearest((y0 + kCellUnits * r) * s), py1 = p.y + nearest((y0 + kCellUnits * (r + 1)) * s);
    for (int c = 0; c < columns; ++c) {
      bool on = r == 0;
      if (r > 0) {
        // Row 0 carries no data, hence r - 1. With 20 columns, row 2, column 3 is bit 23: the
        // lowest bit of the third byte. Bytes that do not fit in the rows below the bar are not
        // drawn.
        size_t bit = static_cast<size_t>(r - 1) * columns + c;
        on = bit / 8 < bytes.size() && (static_cast<unsigned char>(bytes[bit / 8]) >> (7 - bit % 8)) & 1;
      }
      std::int64_t px0 = p.x + nearest((x0 + kCellUnits * c) * s), px1 = p.x + nearest((x0 + kCellUnits * (c + 1)) * s);
      fill(px0, py0, px1, py1, on ? 255 : 0);
    }
  }
}

void drawScene(Image& img, std::uint32_t seed) {
  // A game frame as PNG sees it: a sky-to-ground gradient, soft blotches of colour (terrain,
  // foliage, sky) and fine grain in every channel, so that a 2560×1440 frame takes several
  // megabytes, as the game's screenshots do. Green stays at most 116, below the marker green's
  // lowest 144, so no pixel of the scene can pass for the panel's top bar.
  std::uint32_t state = seed * 2654435761u + 12345u;
  // Same seed and image size, same scene. The callers take the upper bits because the low bits of
  // a generator modulo 2^32 repeat after short cycles.
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  constexpr std::int64_t kCell = 64;
  // Interpolation also reads the corner to the right and below. At width 1900 the last cell is 29
  // and needs corner 30, so 31 columns are required.
  const std::int64_t cols = img.width() / kCell + 2, rows = img.height() / kCell + 2;
  std::vector<std::uint8_t> blotch(static_cast<size_t>(cols * rows * 3));
  for (auto& b : blotch) b = static_cast<std::uint8_t>(next() >> 28);  // 0 … 15
  auto corner = [&](std::int64_t cx, std::int64_t cy, int ch) {
    return static_cast<int>(blotch[static_cast<size_t>((cy * cols + cx) * 3 + ch)]);
  };
  for (std::int64_t y = 0; y < img.height(); ++y) {
    std::uint8_t* row = img.row(y);
    const int base = static_cast<int>(y * 96 / std::max<std::int64_t>(img.height(), 1));
    const std::int64_t cy = y / kCell, fy = y % kCell;
    for (std::int64_t x = 0; x < img.width(); ++x) {
      const std::int64_t cx = x / kCell, fx = x % kCell;
      const std::uint32_t grain = next();
      int c[3];
      for (int ch = 0; ch < 3; ++ch) {
        // Bilinear between the four corners of the blotch cell.
        const std::int64_t top = corner(cx, cy, ch) * (kCell - fx) + corner(cx + 1, cy, ch) * fx;
        const std::int64_t bottom = corner(cx, cy + 1, ch) * (kCell - fx) + corner(cx + 1, cy + 1, ch) * fx;
        // The weights add up to kCell², which the division removes: corners 4 and 12 at fx 16, fy
        // 0 give 6. The grain adds 0 to 7, so c stays at or below 22 and the channel sums below
        // fit in a byte.
        c[ch] = static_cast<int>((top * (kCell - fy) + bottom * fy) / (kCell * kCell)) +
                static_cast<int>((grain >> (20 + 4 * ch)) & 7);
      }
      row[x * 4] = static_cast<std::uint8_t>(60 + base + c[0]);
      row[x * 4 + 1] = static_cast<std::uint8_t>(46 + base / 2 + c[1]);
      row[x * 4 + 2] = static_cast<std::uint8_t>(180 - base + c[2]);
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
    // Measured from the panel's own top, not the clipped one: with p.y = -1 only one bar row
    // remains visible.
    RGB c = y - p.y < kBarRows ? kMarkerGreen : kPanelBackground;
    std::uint8_t* row = img.row(y);
    for (std::int64_t x = x0; x < x1; ++x) {
      row[x * 4] = c.r, row[x * 4 + 1] = c.g, row[x * 4 + 2] = c.b, row[x * 4 + 3] = 255;
    }
  }
  if (p.headerFrame) {
    // This x0 is in layout units, unlike the pixel x0 it hides. Dividing the rounded pixel width
    // by the scale anchors the block to the right edge as actually drawn.
    double x0 = static_cast<double>(w) / p.scale - kHeaderRightMargin - kHeaderColumns * kCellUnits;
    drawBlock(img, p, x0, kHeaderTop, kHeaderColumns, kHeaderRows, *p.headerFrame);
  }
  for (size_t i = 0; i < p.rowFrames.size(); ++i) {
    // Row blocks start on a whole pixel row: the reader measures their cells from the pixel row
    // where it finds the start bar.
    double top = p.rowOrigin + static_cast<double>(i) * p.rowPitch + kRowBlockBelowTop;
    // Converted back to units because drawBlock multiplies by the scale again.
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
