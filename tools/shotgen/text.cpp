/*
 * Lays out and paints one line of text at a time. Both measure and draw first call shape, which
 * sets the size and leaves glyph numbers and positions in the shared buffer, so what they read
 * there lasts only until the next shape. Because they use the same shaping, a measured width
 * matches the distance the pen travels in draw. HarfBuzz works on the FreeType face, so a size
 * change has to reach both.
 */
#include "text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>

namespace qc::shotgen {

Result<std::filesystem::path> findKoreanFont() {
  std::error_code ec;
  for (const char* p : kFontCandidates) {
    // The error_code overload does not throw; a path that cannot be checked counts as absent and
    // the next one is tried.
    if (std::filesystem::exists(p, ec)) return std::filesystem::path(p);
  }
  return fail("no Korean font found (install fonts-nanum or fonts-noto-cjk)");
}

struct TextRenderer::Impl {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  hb_font_t* font = nullptr;
  hb_buffer_t* buf = nullptr;
  FT_F26Dot6 size = 0;  // current size in 26.6 pixels

  // Dependents go first: the HarfBuzz font refers to the face, and the face belongs to the
  // library. The null checks allow for an open that returned early.
  ~Impl() {
    if (buf) hb_buffer_destroy(buf);
    if (font) hb_font_destroy(font);
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }

  void setSize(double px) {
    // 12.3 pixels become 787 sixty-fourths. The minimum of 64 is one pixel, and as size starts at
    // 0, the first call gets past the comparison and creates the font.
    FT_F26Dot6 s = std::max<FT_F26Dot6>(64, std::lround(px * 64));
    if (s == size) return;
    size = s;
    FT_Set_Char_Size(face, 0, s, 72, 72);  // at 72 dpi one point is one pixel
    if (font) {
      // The HarfBuzz font keeps its own scale, so without this call it would go on using the old
      // size's advances.
      hb_ft_font_changed(font);
    } else {
      font = hb_ft_font_create_referenced(face);
    }
  }

  void shape(std::string_view text, double px) {
    setSize(px);
    hb_buffer_reset(buf);
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(font, buf, nullptr, 0);
  }
};

TextRenderer::TextRenderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextRenderer::~TextRenderer() = default;

Result<std::unique_ptr<TextRenderer>> TextRenderer::open(const std::filesystem::path& fontPath) {
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->lib) != 0) return fail("freetype: cannot initialise");
  if (FT_New_Face(impl->lib, fontPath.c_str(), 0, &impl->face) != 0) {
    return fail("freetype: cannot open the font " + fontPath.string());
  }
  impl->buf = hb_buffer_create();
  impl->setSize(16);
  // The constructor is private, so make_unique cannot call it.
  return std::unique_ptr<TextRenderer>(new TextRenderer(std::move(impl)));
}

double TextRenderer::measure(std::string_view utf8, double sizePx) {
  impl_->shape(utf8, sizePx);
  unsigned n = 0;
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(impl_->buf, &n);
  double w = 0;
  for (unsigned i = 0; i < n; ++i) w += pos[i].x_advance / 64.0;
  return w;
}

void TextRenderer::draw(Image& img, double x, double centreY, double sizePx, RGB colour,
                        std::string_view utf8) {
  impl_->shape(utf8, sizePx);
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(impl_->buf, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(impl_->buf, &n);
  // Hangul syllables sit from about 0.08 em below the baseline to 0.8 em above it.
  const double baseline = centreY + 0.36 * sizePx;
  double penX = x;
  FT_Face face = impl_->face;
  for (unsigned i = 0; i < n; ++i) {
    // After shaping, codepoint holds a glyph index, not a character. Each load replaces the face's
    // single glyph slot, so the bitmap must be used up within this pass.
    if (FT_Load_Glyph(face, info[i].codepoint, FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& bm = face->glyph->bitmap;
      std::int64_t left = std::lround(penX + pos[i].x_offset / 64.0) + face->glyph->bitmap_left;
      // Font offsets point up while image rows count down, hence the subtractions.
      std::int64_t top = std::lround(baseline - pos[i].y_offset / 64.0) - face->glyph->bitmap_top;
      for (unsigned r = 0; r < bm.rows; ++r) {
        std::int64_t y = top + r;
        if (y < 0 || y >= img.height()) continue;
        std::uint8_t* row = img.row(y);
        const unsigned char* cov = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
        for (unsigned c = 0; c < bm.width; ++c) {
          std::int64_t px = left + c;
          if (px < 0 || px >= img.width() || cov[c] == 0) continue;
          std::uint8_t* p = row + px * 4;
          int a = cov[c];
          // Going from 100 to 200 at coverage 128 gives 150. Alpha keeps its value.
          p[0] = static_cast<std::uint8_t>(p[0] + ((colour.r - p[0]) * a + 127) / 255);
          p[1] = static_cast<std::uint8_t>(p[1] + ((colour.g - p[1]) * a + 127) / 255);
          p[2] = static_cast<std::uint8_t>(p[2] + ((colour.b - p[2]) * a + 127) / 255);
        }
      }
    }
    // Outside the if, so a glyph that fails to render still takes up its width.
    penX += pos[i].x_advance / 64.0;
  }
}

}  // namespace qc::shotgen
