#pragma once
// Plausible group-finder pages from a seed: the header and row records the addon encodes into
// its data blocks, the visible text it draws, and the truth about both as JSON.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "decode/records.h"
#include "listing.h"
#include "shotgen.h"

namespace qc::shotgen {

struct PageOptions {
  std::int64_t width = 2560, height = 1440;
  std::uint32_t seed = 1;
  std::string version = "0.7.2";      // the addon's layout version; 0.4–0.6 use the shorter rows
  int rows = 0;                       // rows on the page; 0 = as many as fit, at most 8
  int total = 0;                      // results of the search; 0 = chosen by the seed
  double textOnlyShare = 0;           // share of rows drawn without a data block (0 … 1)
  bool headerBlock = true;            // draw the header block
  std::uint8_t format = 2;            // row payload format: 1, 2 or 3
  std::int64_t takenAt = 1714590000;  // capture time of page 1, Unix seconds
};

struct GeneratedRow {
  Data data;
  bool block = true;  // drawn with its data block
  RowText text;
};

struct Page {
  ShotSpec shot;  // with its panel: position, scale, frames
  Header header;
  PanelText text;
  std::vector<GeneratedRow> rows;
};

// Page `index` (0-based) of one search made from the options' seed: consecutive pages continue
// the result list, and the same seed and index always give the same page.
Page generatePage(const PageOptions& opts, int index);

// The screenshot: scene, panel, blocks and text.
Image drawPage(const Page& page, TextRenderer& font);

// The truth written beside a screenshot:
// {"file", "width", "height", "panel": {"x","y","scale","width","height","rowOrigin","rowPitch",
//  "bottomLine"}, "header": <Header record>, "headerBlock", "headerText",
//  "rows": [{"slot", "format", "block", "data": <Data record>,
//            "text": {"meta": [...], "title", "comment", "leader", "listed", "roles"}}],
//  "captions": ["파장", "등록"]}
nlohmann::ordered_json truthJSON(const Page& page, const std::string& file);

// Age as the panel writes it: "42초 전", "5분 전", "1시간 5분 전".
std::string ageText(std::uint32_t seconds);

}  // namespace qc::shotgen
