#pragma once
// The visible text of the addon's panel, drawn where the panel shows it. Positions in layout
// units from the panel's top-left corner (one unit is PanelSpec::scale pixels):
//
//   header line       x 16, centre 20 (above the first row at 40), left of the header block
//   per row, from its top T:
//     metadata lines  x 14, centres T+16, T+36, T+56 …; the first begins with "#n". Lines after
//                     the first are drawn only for rows without a data block, which would
//                     cover them (the block fills x 20–296 from T+28 to T+118).
//     title           x 316, centre T+18 (title band: depth < 38)
//     comment         x 316, centre halfway between depth 38 and the bottom line minus 4
//     bottom line     centre T+B+8: caption "파장" at x 310, leader at 352, caption "등록" at
//                     700, age at 742, role counts at 972
//
// The x ranges keep every word's centre inside its column: metadata left of 304, leader
// 346–688, age 724–958, roles from 958, captions 304–346 and 688–724.

#include <string>
#include <vector>

#include "shotgen.h"
#include "text.h"

namespace qc::shotgen {

inline constexpr const char* kLeaderCaption = "파장";
inline constexpr const char* kListedCaption = "등록";

struct RowText {
  std::vector<std::string> meta;  // the first line starts with "#n"
  std::string title, comment, leader, listed, roles;
};

struct PanelText {
  std::string header;
  std::vector<RowText> rows;  // row i has its top at rowOrigin + i · rowPitch of the PanelSpec
  double bottomLine = 112;    // depth of the bottom line in a row: 90 for layouts 0.4–0.6, else 112
};

// Text sizes in layout units (pixels per em at scale 1).
inline constexpr double kHeaderTextSize = 13, kTitleTextSize = 16, kCommentTextSize = 14;
inline constexpr double kMetaTextSize = 12, kBottomTextSize = 14;

// Draws the panel's text in light colours over what is there (the panel background), clipped to
// the image. Lines too wide for their column are drawn smaller so that they fit.
void drawPanelText(Image& img, const PanelSpec& p, const PanelText& text, TextRenderer& font);

}  // namespace qc::shotgen
