// quillmaren-shotgen: writes a screenshot PNG with (or without) the addon's panel.
//
//   quillmaren-shotgen [--size WxH] [--scale S] [--at X,Y] [--panel-height UNITS]
//                      [--no-panel] [--seed N] OUT.png

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/files.h"
#include "decode/png.h"
#include "shotgen.h"

namespace {

int usage() {
  std::fputs(
      "usage: quillmaren-shotgen [--size WxH] [--scale S] [--at X,Y] [--panel-height UNITS]\n"
      "                          [--no-panel] [--seed N] OUT.png\n",
      stderr);
  return 2;
}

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

}  // namespace

int main(int argc, char** argv) {
  using namespace qc;
  shotgen::ShotSpec spec;
  shotgen::PanelSpec panel;
  bool withPanel = true, placed = false;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::string_view { return i + 1 < argc ? argv[++i] : ""; };
    long long p = 0, q = 0;
    try {
      if (a == "--size") {
        if (!parsePair(value(), 'x', p, q) || p <= 0 || q <= 0 || p > 16384 || q > 16384) return usage();
        spec.width = p, spec.height = q;
      } else if (a == "--scale") {
        panel.scale = std::stod(std::string(value()));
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
    if (!placed) {
      panel.x = (spec.width - shotgen::panelWidth(panel)) / 2;
      panel.y = spec.height / 20;
    }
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
