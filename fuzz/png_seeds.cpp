// fuzz_png_seeds DIR: writes the starting corpus of fuzz_png, small valid screenshots drawn by
// the shotgen library. Most carry the addon's panel (a third of its full size, with a header
// block and a row block) on a plain scene, so that each file is a few kilobytes; they come in
// the PNG forms a screenshot can take (truecolour with and without alpha, a transparent colour,
// filtered rows, Adam7 interlacing, a palette, 16-bit samples, grey), and with the panel cut by
// the image's bottom and right edges. From these the fuzzer mutates real chunks, image data and
// panels, which it would hardly ever build from random bytes.

#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "decode/codec.h"
#include "decode/image.h"
#include "decode/layout.h"
#include "decode/png.h"
#include "decode/records.h"
#include "payloads.h"
#include "shotgen.h"

namespace {

using namespace qc;

// The scene: a plain dark blue with a darker band, a few grey pixels and, when asked, a strip
// of half-transparent pixels.
Image drawScreenshot(std::int64_t width, std::int64_t height, const shotgen::PanelSpec* panel, bool alpha) {
  Image img(width, height);
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      const bool band = y % 16 < 4;
      img.set(x, y, 20, band ? 30 : 40, band ? 70 : 90, alpha && x < 6 ? 128 : 255);
    }
  }
  for (std::int64_t i = 0; i < width; i += 37) img.set(i, (i * 7) % height, 120, 120, 120);
  if (panel != nullptr) shotgen::drawPanel(img, *panel);
  return img;
}

shotgen::PanelSpec smallPanel() {
  Header h;
  h.Version = "0.7.0";
  h.RunID = 77;
  h.TakenAt = 1765000000;
  h.Page = 1, h.Pages = 2, h.Total = 9, h.FirstIdx = 1;
  h.Locale = "koKR", h.Realm = "아즈샤라", h.Search = "쐐기";
  Data d;
  d.ID = 4242, d.Members = 3, d.MaxMembers = 5, d.ActivityID = 1247, d.Age = 600;
  d.List = {Member{.ClassID = 1, .Role = 1, .Leader = true}, Member{.ClassID = 5, .Role = 2}};
  d.Leader = "방장", d.Activity = "쐐기";
  shotgen::PanelSpec p;
  p.x = 6, p.y = 5;
  p.scale = 0.33;
  p.heightUnits = 180;
  p.headerFrame = shotgen::frame(kHeaderFormat, shotgen::encodeHeader(h));
  p.rowFrames = {shotgen::frame(1, shotgen::encodePayload(d, 1))};
  return p;
}

struct Form {
  std::uint8_t colorType = SPNG_COLOR_TYPE_TRUECOLOR;
  std::uint8_t bitDepth = 8;
  std::uint8_t interlace = SPNG_INTERLACE_NONE;
  int filters = SPNG_DISABLE_FILTERING;
  bool transparentBackground = false;  // a tRNS colour key on the panel's background
};

// Encodes the image in the given form with the PNG library's own encoder.
bool encodeAs(const Image& img, const Form& form, std::string& out) {
  const std::int64_t w = img.width(), h = img.height();
  std::vector<std::uint8_t> raw;
  spng_plte plte{};
  std::map<std::uint32_t, std::uint8_t> index;
  for (std::int64_t y = 0; y < h; ++y) {
    const std::uint8_t* p = img.row(y);
    for (std::int64_t x = 0; x < w; ++x, p += 4) {
      switch (form.colorType) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
          raw.push_back(p[1]);
          break;
        case SPNG_COLOR_TYPE_INDEXED: {
          const std::uint32_t key = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
          auto [it, added] = index.emplace(key, static_cast<std::uint8_t>(index.size()));
          if (added) {
            if (plte.n_entries == 256) return false;
            plte.entries[plte.n_entries++] = spng_plte_entry{p[0], p[1], p[2], 255};
          }
          raw.push_back(it->second);
          break;
        }
        case SPNG_COLOR_TYPE_TRUECOLOR:
          for (int c = 0; c < 3; ++c) {
            raw.push_back(p[c]);
            if (form.bitDepth == 16) raw.push_back(p[c]);
          }
          break;
        default:  // truecolour with alpha
          raw.insert(raw.end(), p, p + 4);
      }
    }
  }
  struct Free {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
  };
  std::unique_ptr<spng_ctx, Free> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, form.filters);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 9);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(w), ihdr.height = static_cast<std::uint32_t>(h);
  ihdr.bit_depth = form.bitDepth, ihdr.color_type = form.colorType, ihdr.interlace_method = form.interlace;
  if (spng_set_ihdr(ctx.get(), &ihdr) != 0) return false;
  if (form.colorType == SPNG_COLOR_TYPE_INDEXED && spng_set_plte(ctx.get(), &plte) != 0) return false;
  if (form.transparentBackground) {
    spng_trns trns{};
    trns.red = kPanelBackground.r, trns.green = kPanelBackground.g, trns.blue = kPanelBackground.b;
    if (spng_set_trns(ctx.get(), &trns) != 0) return false;
  }
  if (int err = spng_encode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
    std::fprintf(stderr, "fuzz_png_seeds: %s\n", spng_strerror(err));
    return false;
  }
  std::size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  if (buf == nullptr) return false;
  out.assign(static_cast<const char*>(buf), len);
  std::free(buf);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: fuzz_png_seeds DIR\n", stderr);
    return 2;
  }
  const fs::path dir = argv[1];
  std::error_code ec;
  fs::create_directories(dir, ec);

  const shotgen::PanelSpec panel = smallPanel();
  const std::int64_t w = shotgen::panelWidth(panel) + 12, h = shotgen::panelHeight(panel) + 10;
  const Image shot = drawScreenshot(w, h, &panel, false);
  const Image seeThrough = drawScreenshot(w, h, &panel, true);
  const Image none = drawScreenshot(w, 40, nullptr, false);
  shotgen::PanelSpec cut = panel;
  cut.x = 20, cut.y = h - 30;  // runs past the bottom and the right edge
  const Image cutShot = drawScreenshot(w, h, &cut, false);

  struct Seed {
    const char* name;
    const Image* image;
    Form form;
  };
  const Seed seeds[] = {
      {"panel_rgb", &shot, {}},
      {"panel_rgba", &seeThrough, {.colorType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA}},
      {"panel_trns", &shot, {.transparentBackground = true}},
      {"panel_filtered", &shot, {.filters = SPNG_FILTER_CHOICE_ALL}},
      {"panel_interlaced", &shot, {.interlace = SPNG_INTERLACE_ADAM7}},
      {"panel_palette", &shot, {.colorType = SPNG_COLOR_TYPE_INDEXED}},
      {"panel_16bit", &shot, {.bitDepth = 16}},
      {"panel_cut", &cutShot, {}},
      {"grey", &shot, {.colorType = SPNG_COLOR_TYPE_GRAYSCALE}},
      {"no_panel", &none, {}},
  };
  int written = 0;
  for (const Seed& s : seeds) {
    std::string png;
    if (!encodeAs(*s.image, s.form, png)) {
      std::fprintf(stderr, "fuzz_png_seeds: %s could not be encoded\n", s.name);
      return 1;
    }
    // A seed must hold what it was drawn to hold, or it starts the fuzzer nowhere.
    auto found = FindViewInPNG(png);
    const bool wantPanel = s.image != &none && s.form.colorType != SPNG_COLOR_TYPE_GRAYSCALE;
    if (!found || found->has_value() != wantPanel) {
      std::fprintf(stderr, "fuzz_png_seeds: %s does not read back as drawn\n", s.name);
      return 1;
    }
    if (auto w = writeFileAtomic(dir / (std::string(s.name) + ".png"), png); !w) {
      std::fprintf(stderr, "fuzz_png_seeds: %s\n", w.error().message().c_str());
      return 1;
    }
    std::printf("%s.png: %zu bytes\n", s.name, png.size());
    ++written;
  }
  return written > 0 ? 0 : 1;
}
