// The local part of processing one screenshot, on shotgen's text pages at common screen sizes:
// the full decode alone, its parts (panel search, crop + encode, enlarge + encode), and the whole
// local step as the pipeline runs it. BM_LocalStep's counter "x_decode" is its CPU time over the
// full decode's CPU time of the same screenshot.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "decode/codec.h"
#include "decode/layout.h"
#include "decode/png.h"
#include "generate.h"
#include "text.h"

namespace {

using namespace qc;

struct Size {
  std::int64_t w, h;
};
const Size kSizes[] = {{1920, 1080}, {2560, 1440}, {3840, 2160}};

// PNG bytes of a text page (scene, panel, blocks and Korean text) of size index i, or of the same
// scene without the panel.
const std::string& shotPNG(int i, bool panel) {
  static std::map<std::pair<int, bool>, std::string> cache;
  auto& bytes = cache[{i, panel}];
  if (bytes.empty()) {
    shotgen::PageOptions opts;
    opts.width = kSizes[i].w, opts.height = kSizes[i].h;
    shotgen::Page page = shotgen::generatePage(opts, 0);
    if (panel) {
      static auto font = shotgen::TextRenderer::open(*shotgen::findKoreanFont());
      bytes = *encodePNG(shotgen::drawPage(page, **font));
    } else {
      page.shot.panel.reset();
      bytes = *encodePNG(shotgen::drawShot(page.shot));
    }
  }
  return bytes;
}

void label(benchmark::State& state) {
  const int i = static_cast<int>(state.range(0));
  const Size& s = kSizes[i];
  state.SetLabel(std::to_string(s.w) + "x" + std::to_string(s.h) + (state.range(1) ? " page" : " no panel") +
                 ", " + std::to_string(shotPNG(i, state.range(1)).size() / 1000) + " kB");
}

double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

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
  state.counters["kB"] = static_cast<double>(encodePNG2x(crop.image)->size()) / 1000;
  // For comparison: the size at the crop's own settings (level 6, unfiltered).
  state.counters["kB_level6"] = static_cast<double>(encodePNG(upscale2x(crop.image))->size()) / 1000;
}

// Everything done locally before the OCR call, as the pipeline does it: the panel read from the
// PNG bytes, the crop encoded and fingerprinted, the data blocks read, the enlarged panel encoded.
void BM_LocalStep(benchmark::State& state) {
  const std::string& png = shotPNG(static_cast<int>(state.range(0)), state.range(1));
  // The full decode of the same bytes, median of five, is the yardstick of the ratio.
  std::vector<double> decode;
  for (int i = 0; i < 5; ++i) {
    const double t0 = cpuSeconds();
    benchmark::DoNotOptimize(decodePNG(png));
    decode.push_back(cpuSeconds() - t0);
  }
  std::sort(decode.begin(), decode.end());
  const double t0 = cpuSeconds();
  for (auto _ : state) {
    auto found = *FindViewInPNG(png);
    if (!found) continue;
    const double scale = found->view.Scale;
    Crop crop = *cropFound(std::move(*found));
    benchmark::DoNotOptimize(sha256(crop.png));
    benchmark::DoNotOptimize(FindBlocks(crop.image, scale));
    benchmark::DoNotOptimize(FindHeaderBlock(crop.image, scale));
    benchmark::DoNotOptimize(encodePNG2x(crop.image));
  }
  const double perIteration = (cpuSeconds() - t0) / static_cast<double>(state.iterations());
  state.counters["x_decode"] = perIteration / decode[2];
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
BENCHMARK(BM_LocalStep)->Apply([](auto* b) { sizes(b, true); });

}  // namespace

BENCHMARK_MAIN();
