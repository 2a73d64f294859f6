// Ways to write the enlarged panel (the image sent to the OCR) as PNG: size and CPU time of each,
// on shotgen's text pages and on flat panels (bar, background and blocks, no text), at the three
// screen sizes. Run with --benchmark_filter=BM_Enlarged to compare them.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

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

// The crop of a text page (text = true) or of the same page's panel without its text.
const Image& panel(int i, bool text) {
  static std::map<std::pair<int, bool>, Image> cache;
  auto it = cache.find({i, text});
  if (it != cache.end()) return it->second;
  shotgen::PageOptions opts;
  opts.width = kSizes[i].w, opts.height = kSizes[i].h;
  shotgen::Page page = shotgen::generatePage(opts, 0);
  static auto font = shotgen::TextRenderer::open(*shotgen::findKoreanFont());
  Image shot = text ? shotgen::drawPage(page, **font) : shotgen::drawShot(page.shot);
  Crop crop = *cropView(shot, *FindView(shot));
  return cache.emplace(std::pair{i, text}, std::move(crop.image)).first->second;
}

// How a variant filters the first row of each doubled pair (the second is always its Up-filtered
// repeat, all zeros).
enum class RowFilter { none, sub, up, paeth, upWhenSame };

struct Variant {
  const char* name;
  int level;
  int strategy;
  RowFilter filter;
  int memLevel = 8;
};

const Variant kVariants[] = {
    {"level1", 1, Z_DEFAULT_STRATEGY, RowFilter::none},  // the encoding before
    {"level6", 6, Z_DEFAULT_STRATEGY, RowFilter::none},
    {"level2", 2, Z_DEFAULT_STRATEGY, RowFilter::none},
    {"level3", 3, Z_DEFAULT_STRATEGY, RowFilter::none},
    {"level4", 4, Z_DEFAULT_STRATEGY, RowFilter::none},
    {"level1_sub", 1, Z_DEFAULT_STRATEGY, RowFilter::sub},
    {"level1_up", 1, Z_DEFAULT_STRATEGY, RowFilter::up},
    {"level6_up", 6, Z_DEFAULT_STRATEGY, RowFilter::up},
    {"level6_sub", 6, Z_DEFAULT_STRATEGY, RowFilter::sub},
    {"rle_sub", 6, Z_RLE, RowFilter::sub},
    {"rle_up", 6, Z_RLE, RowFilter::up},
    {"rle_paeth", 6, Z_RLE, RowFilter::paeth},
    {"level1_paeth", 1, Z_DEFAULT_STRATEGY, RowFilter::paeth},
    {"filtered6_sub", 6, Z_FILTERED, RowFilter::sub},
    {"level9_mem9", 9, Z_DEFAULT_STRATEGY, RowFilter::none, 9},
    {"level1_same", 1, Z_DEFAULT_STRATEGY, RowFilter::upWhenSame},
    {"rle_same", 6, Z_RLE, RowFilter::upWhenSame},
};

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The zlib stream of the enlarged image's filtered rows (no PNG framing: its size differs from
// the file's by a fixed few dozen bytes).
std::size_t encodeVariant(const Image& img, const Variant& v) {
  const int bpp = 3;  // the panels are opaque
  const std::size_t rowBytes = static_cast<std::size_t>(img.width()) * 2 * bpp;
  std::vector<std::uint8_t> prev(rowBytes, 0), cur(rowBytes), line(rowBytes + 1), copy(rowBytes + 1, 0);
  copy[0] = 2;
  z_stream z{};
  deflateInit2(&z, v.level, Z_DEFLATED, 15, v.memLevel, v.strategy);
  std::vector<std::uint8_t> out(1 << 17);
  std::size_t total = 0;
  auto feed = [&](std::uint8_t* data, std::size_t n, int flush) {
    z.next_in = data;
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      total += out.size() - z.avail_out;
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  };
  for (std::int64_t y = 0; y < img.height(); ++y) {
    const std::uint8_t* src = img.row(y);
    for (std::int64_t x = 0; x < img.width(); ++x) {
      std::memcpy(&cur[x * 6], src + x * 4, 3);
      std::memcpy(&cur[x * 6 + 3], src + x * 4, 3);
    }
    switch (v.filter) {
      case RowFilter::none:
        line[0] = 0;
        std::memcpy(&line[1], cur.data(), rowBytes);
        break;
      case RowFilter::sub:
        line[0] = 1;
        for (std::size_t i = 0; i < rowBytes; ++i) line[1 + i] = cur[i] - (i >= bpp ? cur[i - bpp] : 0);
        break;
      case RowFilter::upWhenSame:
        if (std::memcmp(cur.data(), prev.data(), rowBytes) != 0) {
          line[0] = 0;
          std::memcpy(&line[1], cur.data(), rowBytes);
          break;
        }
        [[fallthrough]];
      case RowFilter::up:
        line[0] = 2;
        for (std::size_t i = 0; i < rowBytes; ++i) line[1 + i] = cur[i] - prev[i];
        break;
      case RowFilter::paeth:
        line[0] = 4;
        for (std::size_t i = 0; i < rowBytes; ++i) {
          const int a = i >= bpp ? cur[i - bpp] : 0, c = i >= bpp ? prev[i - bpp] : 0;
          line[1 + i] = cur[i] - paeth(a, prev[i], c);
        }
        break;
    }
    feed(line.data(), line.size(), Z_NO_FLUSH);
    feed(copy.data(), copy.size(), y + 1 == img.height() ? Z_FINISH : Z_NO_FLUSH);
    std::swap(prev, cur);
  }
  deflateEnd(&z);
  return total;
}

void BM_EnlargedVariant(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const bool text = state.range(1) != 0;
  const Variant& v = kVariants[state.range(2)];
  const Image& img = panel(size, text);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = encodeVariant(img, v);
  state.SetLabel(std::string(v.name) + " " + std::to_string(kSizes[size].w) + (text ? " text" : " flat"));
  state.counters["kB"] = static_cast<double>(bytes) / 1000;
}

// The product's encoder on the same inputs.
void BM_EnlargedProduct(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const bool text = state.range(1) != 0;
  const Image& img = panel(size, text);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = encodePNG2x(img)->size();
  state.SetLabel(std::to_string(kSizes[size].w) + (text ? " text" : " flat"));
  state.counters["kB"] = static_cast<double>(bytes) / 1000;
}

BENCHMARK(BM_EnlargedVariant)->Apply([](auto* b) {
  for (int v = 0; v < static_cast<int>(std::size(kVariants)); ++v)
    for (int i = 0; i < 3; ++i)
      for (int text = 1; text >= 0; --text) b->Args({i, text, v});
  b->Unit(benchmark::kMillisecond);
});
BENCHMARK(BM_EnlargedProduct)->Apply([](auto* b) {
  for (int i = 0; i < 3; ++i)
    for (int text = 1; text >= 0; --text) b->Args({i, text});
  b->Unit(benchmark::kMillisecond);
});

}  // namespace
