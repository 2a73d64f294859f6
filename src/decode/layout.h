#pragma once
// Finding the addon's panel in a screenshot, cropping it, and the two-times enlargement sent to OCR.
//
// The panel is a dark rectangle whose top edge is a bar of one green colour. It is laid out as if
// it were 1280 layout units wide; one unit is View::Scale screenshot pixels.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "decode/image.h"

namespace qc {

struct RGB {
  std::uint8_t r, g, b;
  bool operator==(const RGB&) const = default;
};

inline constexpr RGB kMarkerGreen{15, 184, 128};
inline constexpr int kMarkerTolerance = 40;
inline constexpr RGB kPanelBackground{39, 39, 42};
inline constexpr int kBackgroundTolerance = 14;
inline constexpr std::int64_t kMinBarLength = 400;
inline constexpr double kNominalWidth = 1280;
inline constexpr std::int64_t kScreenMargin = 48;
inline constexpr std::int64_t kScaleOneTolerance = 2;
inline constexpr std::int64_t kMinPanelHeight = 40;

// The panel in one screenshot, in screenshot pixels.
struct View {
  std::int64_t X = 0;       // first pixel of the top bar
  std::int64_t Y = 0;       // row of the top bar where it was found
  std::int64_t Width = 0;   // length of the top bar
  std::int64_t Height = 0;  // panel height, at least 40
  double Scale = 1;         // screenshot pixels per layout unit
  bool operator==(const View&) const = default;
};

// The colour of the RGBA pixel at `p` as alpha-premultiplied 8-bit values (stored values for
// opaque pixels).
inline RGB rgbOf(const std::uint8_t* p) {
  std::uint32_t a = p[3];
  if (a == 255) return {p[0], p[1], p[2]};
  // 16-bit premultiplication (c·257 · a·257 / 65535), then the high byte.
  auto pm = [a](std::uint32_t c) {
    return static_cast<std::uint8_t>(((c * 257u) * (a * 257u) / 65535u) >> 8);
  };
  return {pm(p[0]), pm(p[1]), pm(p[2])};
}

inline RGB rgbAt(const Image& img, std::int64_t x, std::int64_t y) { return rgbOf(img.row(y) + x * 4); }

// Every channel within `tolerance` of the reference, bounds included.
inline bool near(RGB c, RGB ref, int tolerance) {
  auto within = [tolerance](int v, int r) { return v >= r - tolerance && v <= r + tolerance; };
  return within(c.r, ref.r) && within(c.g, ref.g) && within(c.b, ref.b);
}

// Scans rows top to bottom for the first green run of at least 400 pixels whose middle pixel is
// green one row lower too. Nothing when the screenshot has no panel.
std::optional<View> FindView(const Image& img);

// The first green run of at least 400 pixels in `row` (width pixels of RGBA) whose middle pixel is
// green in `below` too, as its first pixel and length. A run reaching the right edge counts.
struct Bar {
  std::int64_t x, length;
};
std::optional<Bar> findBar(const std::uint8_t* row, const std::uint8_t* below, std::int64_t width);

// Completes a view from the top bar's first pixel and length: height from the background column
// under the bar's left end, scale from the bar length.
View measure(const Image& img, std::int64_t x, std::int64_t y, std::int64_t width);

struct Crop {
  Image image;      // the panel alone, origin (0, 0)
  std::string png;  // its PNG encoding (the fingerprinted and stored bytes)
};

// Copies the view's rectangle, clipped to the image, into its own image and encodes it.
Result<Crop> cropView(const Image& img, const View& view);

// The panel read straight from a screenshot's PNG bytes: the view FindView would give on the
// decoded screenshot, and the pixels cropView would copy. Rows are decoded one at a time; only
// the panel's columns of the panel's rows are kept, and decoding stops after the panel's last
// row. Nothing when the screenshot has no panel; the decoder's error when it is not a PNG.
struct FoundView {
  View view;
  Image image;  // the view's rectangle clipped to the screenshot, origin (0, 0)
};
Result<std::optional<FoundView>> FindViewInPNG(std::string_view png);

// The crop of a found view: its image and PNG encoding, as cropView gives them.
Result<Crop> cropFound(FoundView&& found);

// Each source pixel becomes a 2 × 2 block of the same colour.
Image upscale2x(const Image& img);

}  // namespace qc
