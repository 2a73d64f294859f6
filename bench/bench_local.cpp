// The local part of processing one screenshot, on shotgen screenshots at common screen sizes:
// decode, panel search, crop + encode, enlarge + encode, and all of them in a row.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "base/sha256.h"
#include "decode/layout.h"
#include "decode/png.h"
#include "shotgen.h"

namespace {

using namespace qc;

struct Size {
  std::int64_t w, h;
  double scale;
};
const Size kSizes[] = {{1920, 1080, 1.0}, {2560, 1440, 1.25}, {3840, 2160, 2.0}};

// PNG bytes of a screenshot of size index i, with or without the panel near the top.
const std::string& shotPNG(int i, bool panel) {
  static std::map<std::pair<int, bool>, std::string> cache;
  auto& bytes = cache[{i, panel}];
  if (bytes.empty()) {
    const Size& s = kSizes[i];
    shotgen::ShotSpec spec{.width = s.w, .height = s.h, .panel = std::nullopt};
    if (panel) {
      shotgen::PanelSpec p{.x = 0, .y = s.h / 20, .scale = s.scale};
      p.x = (s.w - shotgen::panelWidth(p)) / 2;
      spec.panel = p;
    }
    bytes = *encodePNG(shotgen::drawShot(spec));
  }
  return bytes;
}

void label(benchmark::State& state) {
  const Size& s = kSizes[state.range(0)];
  state.SetLabel(std::to_string(s.w) + "x" + std::to_string(s.h) + (state.range(1) ? " panel" : " no panel"));
}

void BM_Decode(benchmark::State& state) {
  const std::string& png = shotPNG(static_cast<int>(state.range(0)), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(decodePNG(png));
  label(state);
}

void BM_FindView(benchmark::State& state) {
  Image img = *decodePNG(shotPNG(static_cast<int>(state.range(0)), state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(FindView(img));
  label(state);
}

void BM_CropEncode(benchmark::State& state) {
  Image img = *decodePNG(shotPNG(static_cast<int>(state.range(0)), true));
  View v = *FindView(img);
  for (auto _ : state) benchmark::DoNotOptimize(cropView(img, v));
  label(state);
}

void BM_EnlargeEncode(benchmark::State& state) {
  Image img = *decodePNG(shotPNG(static_cast<int>(state.range(0)), true));
  Crop crop = *cropView(img, *FindView(img));
  for (auto _ : state) benchmark::DoNotOptimize(encodePNG2x(crop.image));
  label(state);
}

// Everything done locally before the OCR call.
void BM_LocalStep(benchmark::State& state) {
  const std::string& png = shotPNG(static_cast<int>(state.range(0)), true);
  for (auto _ : state) {
    Image img = *decodePNG(png);
    View v = *FindView(img);
    Crop crop = *cropView(img, v);
    benchmark::DoNotOptimize(sha256(crop.png));
    benchmark::DoNotOptimize(encodePNG2x(crop.image));
  }
  label(state);
}

void sizes(benchmark::internal::Benchmark* b, bool both) {
  for (int i = 0; i < 3; ++i) {
    b->Args({i, 1});
    if (both) b->Args({i, 0});
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Decode)->Apply([](auto* b) { sizes(b, true); });
BENCHMARK(BM_FindView)->Apply([](auto* b) { sizes(b, true); });
BENCHMARK(BM_CropEncode)->Apply([](auto* b) { sizes(b, false); });
BENCHMARK(BM_EnlargeEncode)->Apply([](auto* b) { sizes(b, false); });
BENCHMARK(BM_LocalStep)->Apply([](auto* b) { sizes(b, false); });

}  // namespace

BENCHMARK_MAIN();
