#pragma once
// Draws screenshots the way the game saves them while the addon captures: a scene, and the
// addon's panel at a given position and scale (green top bar, dark background).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/image.h"

namespace qc::shotgen {

inline constexpr std::int64_t kPanelUnitsWide = 1280;
inline constexpr std::int64_t kDefaultPanelUnitsHigh = 620;
// The top bar is two screen pixels tall at every scale; the panel search looks for the
// background from the third row down.
inline constexpr std::int64_t kBarRows = 2;

struct PanelSpec {
  std::int64_t x = 0;  // left edge in screenshot pixels
  std::int64_t y = 0;  // top edge (the top bar's first row)
  double scale = 1.0;  // screenshot pixels per layout unit
  std::int64_t heightUnits = kDefaultPanelUnitsHigh;  // raised to fit the rows below
  std::optional<std::string> headerFrame;             // frame bytes of the header block
  std::vector<std::string> rowFrames;                 // frame bytes of each listing row's block
  double rowOrigin = 40;                              // top of row 1, layout units
  double rowPitch = 124;                              // row to row, layout units
};

struct ShotSpec {
  std::int64_t width = 1920;
  std::int64_t height = 1080;
  std::optional<PanelSpec> panel;  // none: a screenshot without the panel
  std::uint32_t seed = 1;          // varies the scene
};

// Panel size in pixels for a scale: the bar is round(1280 · scale) long.
std::int64_t panelWidth(const PanelSpec& p);
std::int64_t panelHeight(const PanelSpec& p);

// Fills the whole image with an outdoor-looking scene, noisy like a game frame, that has no
// marker green in it.
void drawScene(Image& img, std::uint32_t seed);

// Draws the panel (clipped to the image): bar rows, background, then the data blocks.
void drawPanel(Image& img, const PanelSpec& p);

// Draws one block of `columns` × `rows` cells with its left edge at x0 and top at y0 (layout
// units inside the panel): row 0 white, then the bits of `bytes` in reading order, first bit
// most significant, white for 1; cells past the bytes are black.
void drawBlock(Image& img, const PanelSpec& p, double x0, double y0, int columns, int rows, std::string_view bytes);

Image drawShot(const ShotSpec& spec);

}  // namespace qc::shotgen
