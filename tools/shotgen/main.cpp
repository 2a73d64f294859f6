// quillmaren-shotgen: writes screenshots with (or without) the addon's panel.
//
// One bare panel (blocks only, no text):
//   quillmaren-shotgen [--size WxH] [--scale S] [--at X,Y] [--panel-height UNITS]
//                      [--no-panel] [--seed N] OUT.png
// Generated listing pages with Korean text, each with its truth as JSON beside it:
//   quillmaren-shotgen --out DIR --count N [--size WxH] [--seed S] [--version V] [--rows N] [--total N]
//                      [--text-only SHARE] [--no-header-block] [--format 1|2|3] [--start K]
//                      [--taken-at UNIX] [--prefix NAME] [--font PATH]

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/files.h"
#include "decode/png.h"
#include "generate.h"
#include "shotgen.h"
#include "text.h"
#include "text/dump.h"

namespace {

// Returns the exit status 2 so that callers can write `return usage()`; failures while running
// give 1 instead.
int usage() {
  std::fputs(
      "usage: quillmaren-shotgen [--size WxH] [--scale S] [--at X,Y] [--panel-height UNITS]\n"
      "                          [--no-panel] [--seed N] OUT.png\n"
      "       quillmaren-shotgen --out DIR --count N [--size WxH] [--seed S] [--version V]\n"
      "                          [--rows N] [--total N] [--text-only SHARE] [--no-header-block] [--format "
      "1|2|3]\n"
      "                          [--start K] [--taken-at UNIX] [--prefix NAME] [--font PATH]\n",
      stderr);
  return 2;
}

// Splits at the first `sep`, so "2560x1440" with 'x' gives 2560 and 1440. Negative numbers pass,
// as --at needs them, which leaves range checks to the caller. When it returns false, `a` may
// already have been overwritten.
bool parsePair(std::string_view s, char sep, long long& a, long long& b) {
  auto pos = s.find(sep);
  if (pos == std::string_view::npos) return false;
  try {
    a = std::stoll(std::string(s.substr(0, pos)));
    b = std::stoll(std::string(s.substr(pos + 1)));
  } catch (...) {
    return false;
  }
  return true;
}

// Gives the exit status itself, 0 or 1, so that the caller can test it and return it in one step.
int writeOrSay(const qc::fs::path& path, std::string_view bytes) {
  if (auto w = qc::writeFileAtomic(path, bytes); !w) {
    std::fprintf(stderr, "quillmaren-shotgen: %s\n", w.error().message().c_str());
    return 1;
  }
  return 0;
}

// The generated pages: DIR/<prefix>NNNN.png with DIR/<prefix>NNNN.json beside each.
int generate(int argc, char** argv) {
  using namespace qc;
  // Options missing from the command line keep the defaults of PageOptions.
  shotgen::PageOptions opts;
  fs::path out, font;
  long long count = 1, start = 0;
  std::string prefix = "shot_";
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Takes the next argument and moves `i` past it, so the loop does not read a value as an
    // option. A missing value throws, and the catch below turns that into the usage text, just as
    // it does for numbers that std::stoi and its relatives reject.
    auto value = [&]() -> std::string {
      return i + 1 < argc ? argv[++i] : throw std::invalid_argument("value");
    };
    long long p = 0, q = 0;
    try {
      if (a == "--out") {
        out = value();
      } else if (a == "--count") {
        count = std::stoll(value());
        if (count < 1 || count > 100000) return usage();
      } else if (a == "--size") {
        // The range is checked on the temporaries p and q, so opts receives only a size from
        // 640x480 to 16384x16384.
        if (!parsePair(value(), 'x', p, q) || p < 640 || q < 480 || p > 16384 || q > 16384) return usage();
        opts.width = p, opts.height = q;
      } else if (a == "--seed") {
        opts.seed = static_cast<std::uint32_t>(std::stoul(value()));
      } else if (a == "--version") {
        opts.version = value();
      } else if (a == "--rows") {
        opts.rows = std::stoi(value());
      } else if (a == "--total") {
        opts.total = std::stoi(value());
        if (opts.total < 0) return usage();
      } else if (a == "--text-only") {
        opts.textOnlyShare = std::stod(value());
        // Written as a negated range so that NaN, which std::stod accepts as "nan", is refused
        // too: every comparison with it is false.
        if (!(opts.textOnlyShare >= 0 && opts.textOnlyShare <= 1)) return usage();
      } else if (a == "--no-header-block") {
        opts.headerBlock = false;
      } else if (a == "--format") {
        int f = std::stoi(value());
        if (f < 1 || f > 3) return usage();
        opts.format = static_cast<std::uint8_t>(f);
      } else if (a == "--start") {
        start = std::stoll(value());
        if (start < 0) return usage();
      } else if (a == "--taken-at") {
        opts.takenAt = std::stoll(value());
      } else if (a == "--prefix") {
        prefix = value();
      } else if (a == "--font") {
        font = value();
      } else {
        return usage();
      }
    } catch (...) {
      return usage();
    }
  }
  // Reached with an empty `out` when --out was given an empty string.
  if (out.empty()) return usage();
  // The font search runs only without --font; a path from the user goes straight to the renderer.
  if (font.empty()) {
    auto found = shotgen::findKoreanFont();
    if (!found) {
      std::fprintf(stderr, "quillmaren-shotgen: %s\n", found.error().message().c_str());
      return 1;
    }
    font = *found;
  }
  // Opened once, before the loop, and shared by all pages; a font that cannot be opened ends the
  // run before any file is written.
  auto renderer = shotgen::TextRenderer::open(font);
  if (!renderer) {
    std::fprintf(stderr, "quillmaren-shotgen: %s\n", renderer.error().message().c_str());
    return 1;
  }
  // A directory that already exists is no error. The error_code form reports filesystem errors
  // without throwing, and the run goes on to the writes, which print their own failures.
  std::error_code ec;
  fs::create_directories(out, ec);
  // `n` is both the file number and the page index, so --start 5 --count 3 writes pages 5 to 7.
  // With the same options, a long search can therefore be split over several runs and its result
  // list still continues.
  for (long long n = start; n < start + count; ++n) {
    // Four digits is a minimum width: 12 becomes shot_0012, while 12345 keeps all five digits.
    std::string name = fmt::format("{}{:04d}", prefix, n);
    shotgen::Page page = shotgen::generatePage(opts, static_cast<int>(n));
    auto png = encodePNG(shotgen::drawPage(page, **renderer));
    if (!png) {
      std::fprintf(stderr, "quillmaren-shotgen: %s\n", png.error().message().c_str());
      return 1;
    }
    // The image is written before its JSON, and the first failure ends the run. Files already
    // written stay, so the last image may be left without its truth.
    if (int rc = writeOrSay(out / (name + ".png"), *png)) return rc;
    // The truth names the image without its directory, so the pair can be moved together.
    if (int rc = writeOrSay(out / (name + ".json"),
                            writeJSON(shotgen::truthJSON(page, name + ".png"), 2) + "\n")) {
      return rc;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qc;
  // --out anywhere on the line selects the page generator, which then parses all arguments again
  // with its own options. This has to come first because the loop below rejects --out as unknown.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--out") return generate(argc, argv);
  }
  shotgen::ShotSpec spec;
  shotgen::PanelSpec panel;
  bool withPanel = true, placed = false;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Unlike the one in generate(), this returns "" when the value is missing. The number parsers
    // throw on that and parsePair finds no separator, so both still end in the usage text.
    auto value = [&]() -> std::string_view { return i + 1 < argc ? argv[++i] : ""; };
    long long p = 0, q = 0;
    try {
      if (a == "--size") {
        if (!parsePair(value(), 'x', p, q) || p <= 0 || q <= 0 || p > 16384 || q > 16384) return usage();
        spec.width = p, spec.height = q;
      } else if (a == "--scale") {
        panel.scale = std::stod(std::string(value()));
        // The negated range refuses NaN as well as zero, negative and too large scales.
        if (!(panel.scale > 0 && panel.scale < 16)) return usage();
      } else if (a == "--at") {
        if (!parsePair(value(), ',', p, q)) return usage();
        panel.x = p, panel.y = q, placed = true;
      } else if (a == "--panel-height") {
        panel.heightUnits = std::stoll(std::string(value()));
      } else if (a == "--no-panel") {
        withPanel = false;
      } else if (a == "--seed") {
        spec.seed = static_cast<std::uint32_t>(std::stoul(std::string(value())));
      } else if (!a.starts_with("--") && out.empty()) {
        out = a;
      } else {
        return usage();
      }
    } catch (...) {
      return usage();
    }
  }
  if (out.empty()) return usage();
  if (withPanel) {
    // Centring waits until all options are read, because it depends on both --size and --scale,
    // which may come in either order. The top edge sits at a twentieth of the height, for example
    // 72 for 1440.
    if (!placed) {
      panel.x = (spec.width - shotgen::panelWidth(panel)) / 2;
      panel.y = spec.height / 20;
    }
    // With --no-panel this is skipped, so --scale, --at and --panel-height are still parsed but
    // have no effect.
    spec.panel = panel;
  }
  Image img = shotgen::drawShot(spec);
  auto png = encodePNG(img);
  if (!png) {
    std::fprintf(stderr, "quillmaren-shotgen: %s\n", png.error().message().c_str());
    return 1;
  }
  if (auto w = writeFileAtomic(out, *png); !w) {
    std::fprintf(stderr, "quillmaren-shotgen: %s\n", w.error().message().c_str());
    return 1;
  }
  return 0;
}
