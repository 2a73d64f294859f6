// Reading the pixel data of one page: the header block and ten row blocks with full payloads.

#include <benchmark/benchmark.h>

#include "decode/codec.h"
#include "decode/layout.h"
#include "decode/records.h"
#include "payloads.h"
#include "shotgen.h"

namespace {

using namespace qc;

Image pagePanel(double scale) {
  shotgen::PanelSpec p{.x = 0, .y = 0, .scale = scale};
  Header h;
  h.Version = "0.7.0", h.Realm = "아즈샤라", h.Search = std::string(90, 'x');
  p.headerFrame = shotgen::frame(16, shotgen::encodeHeader(h));
  for (int i = 0; i < 10; ++i) {
    Data d;
    d.ID = 1000 + i, d.Leader = "가나다라마바사", d.Activity = "보랏빛 요새";
    d.PlaystyleLabel = std::string(240, 'a' + i);
    p.rowFrames.push_back(shotgen::frame(2, shotgen::encodePayload(d, 2)));
  }
  shotgen::ShotSpec spec{.width = shotgen::panelWidth(p), .height = shotgen::panelHeight(p), .panel = p};
  return shotgen::drawShot(spec);
}

void BM_ReadPageBlocks(benchmark::State& state) {
  const double scale = state.range(0) / 100.0;
  Image panel = pagePanel(scale);
  for (auto _ : state) {
    auto blocks = FindBlocks(panel, scale);
    auto header = FindHeaderBlock(panel, scale);
    if (blocks.size() != 10 || !header) state.SkipWithError("page not read");
    for (const Block& b : blocks) benchmark::DoNotOptimize(DecodePayload(b.Format, b.Payload));
    benchmark::DoNotOptimize(DecodeHeader(header->Format, header->Payload));
  }
  state.SetLabel("scale " + std::to_string(scale).substr(0, 4) + ", 10 rows");
}

BENCHMARK(BM_ReadPageBlocks)->Arg(100)->Arg(150)->Unit(benchmark::kMicrosecond);

}  // namespace
