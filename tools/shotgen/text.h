#pragma once
// Text drawn into screenshots with a real font: HarfBuzz shapes the line, FreeType renders the
// glyphs, and each glyph's coverage blends the colour over what is already there.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "decode/image.h"
#include "decode/layout.h"

namespace qc::shotgen {

// Korean fonts that Debian ships, in order of preference.
inline constexpr const char* kFontCandidates[] = {
    "/usr/share/fonts/truetype/nanum/NanumSquareR.ttf",
    "/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
    "/usr/share/fonts/truetype/nanum/NanumBarunGothic.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
};

// The first candidate that exists, or an error naming the package to install.
Result<std::filesystem::path> findKoreanFont();

// One font face, usable from one thread at a time.
class TextRenderer {
 public:
  static Result<std::unique_ptr<TextRenderer>> open(const std::filesystem::path& font);
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // Advance width of the text at `sizePx` pixels per em.
  double measure(std::string_view utf8, double sizePx);

  // Draws the text with its left edge at x and the middle of its Hangul glyphs at centreY (both in
  // image pixels), clipped to the image.
  void draw(Image& img, double x, double centreY, double sizePx, RGB colour, std::string_view utf8);

  struct Impl;

 private:
  explicit TextRenderer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qc::shotgen
