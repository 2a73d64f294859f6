/*
 * Lays out the panel's text: one header line, then for each row its metadata lines, title, comment
 * and bottom line. Positions are worked out in layout units from the panel's corner, and one
 * shared pen turns them into image pixels and shrinks wide text. Everything goes straight into the
 * caller's image, so the background has to be there first.
 */
#include "listing.h"

#include <algorithm>

#include "decode/codec.h"

namespace qc::shotgen {

namespace {

constexpr RGB kHeaderColour{214, 214, 220}, kTitleColour{242, 242, 242}, kCommentColour{204, 204, 210};
constexpr RGB kMetaColour{196, 196, 204}, kCaptionColour{150, 150, 160}, kValueColour{226, 226, 232};

struct Pen {
  Image& img;
  const PanelSpec& p;
  TextRenderer& font;

  // Draws at (x, cy) in layout units; shrinks the size until the text ends before maxX.
  void line(double x, double cy, double size, RGB colour, const std::string& text, double maxX) {
    if (text.empty()) return;
    // Width is measured at the pixel size and divided back to layout units to compare with maxX.
    // Steps of 5% stop near 60% of the size, so 16 goes no lower than about 9.6 and very long text
    // can still pass maxX.
    double s = size;
    while (s > size * 0.6 && x + font.measure(text, s * p.scale) / p.scale > maxX) s *= 0.95;
    font.draw(img, static_cast<double>(p.x) + x * p.scale, static_cast<double>(p.y) + cy * p.scale,
              s * p.scale, colour, text);
  }
};

}  // namespace

void drawPanelText(Image& img, const PanelSpec& p, const PanelText& text, TextRenderer& font) {
  Pen pen{img, p, font};
  const double widthUnits = static_cast<double>(panelWidth(p)) / p.scale;
  const double headerBlockLeft = widthUnits - kHeaderRightMargin - kHeaderColumns * kCellUnits;
  pen.line(16, 20, kHeaderTextSize, kHeaderColour, text.header, headerBlockLeft - 12);

  for (size_t i = 0; i < text.rows.size(); ++i) {
    const RowText& row = text.rows[i];
    const double top = p.rowOrigin + static_cast<double>(i) * p.rowPitch;
    for (size_t k = 0; k < row.meta.size(); ++k) {
      double cy = top + 16 + 20 * static_cast<double>(k);
      // With a pitch of 136 the limit is depth 128, so the sixth line at 116 is drawn and a
      // seventh at 136 is not.
      if (cy > top + p.rowPitch - 8) break;  // no room left in the row
      pen.line(14, cy, kMetaTextSize, kMetaColour, row.meta[k], 298);
    }
    pen.line(324, top + 18, kTitleTextSize, kTitleColour, row.title, widthUnits - 24);
    // A bottomLine of 112 puts the centre at depth 73, and 90 puts it at 62.
    pen.line(324, top + (38 + text.bottomLine - 4) / 2, kCommentTextSize, kCommentColour, row.comment,
             widthUnits - 24);
    const double bottom = top + text.bottomLine + 10;
    // The captions are constants, so they appear even for an empty RowText, whose other lines the
    // pen skips.
    pen.line(306, bottom, kBottomTextSize, kCaptionColour, kLeaderCaption, 344);
    pen.line(366, bottom, kBottomTextSize, kValueColour, row.leader, 680);
    pen.line(700, bottom, kBottomTextSize, kCaptionColour, kListedCaption, 722);
    pen.line(742, bottom, kBottomTextSize, kValueColour, row.listed, 950);
    pen.line(972, bottom, kBottomTextSize, kValueColour, row.roles, widthUnits - 24);
  }
}

}  // namespace qc::shotgen
