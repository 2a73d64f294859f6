// Generated pages: the blocks still decode to the truth with the text drawn beside them, every
// text lands in the row and column the reader expects, and a seed always gives the same page.

#include "generate.h"

#include <gtest/gtest.h>

#include <cstring>

#include "decode/codec.h"
#include "decode/layout.h"
#include "decode/png.h"
#include "text/grid.h"

namespace qc::shotgen {
namespace {

std::unique_ptr<TextRenderer> font() {
  auto path = findKoreanFont();
  EXPECT_TRUE(path) << path.error().message();
  auto r = TextRenderer::open(*path);
  EXPECT_TRUE(r) << r.error().message();
  return std::move(*r);
}

TEST(GeneratedPage, BlocksDecodeToTheTruthWithTheTextDrawn) {
  auto f = font();
  struct Case {
    std::int64_t w, h;
    const char* version;
    std::uint8_t format;
  } cases[] = {{1920, 1080, "0.7.2", 2}, {2560, 1440, "0.6.3", 3}, {1280, 720, "0.5.1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.version);
    PageOptions o{.width = c.w,
                  .height = c.h,
                  .seed = 7,
                  .version = c.version,
                  .textOnlyShare = 0.3,
                  .format = c.format};
    Page page = generatePage(o, 2);
    Image img = drawPage(page, *f);
    auto view = FindView(img);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->X, page.shot.panel->x);
    EXPECT_NEAR(view->Scale, page.shot.panel->scale, 1e-9);
    auto crop = cropView(img, *view);
    ASSERT_TRUE(crop);

    auto hb = FindHeaderBlock(crop->image, view->Scale);
    ASSERT_TRUE(hb);
    ASSERT_FALSE(hb->Err) << hb->Err->message();
    auto header = DecodeHeader(hb->Format, hb->Payload);
    EXPECT_FALSE(header.err);
    EXPECT_EQ(header.value, page.header);

    std::vector<const GeneratedRow*> withBlock;
    for (const auto& r : page.rows)
      if (r.block) withBlock.push_back(&r);
    ASSERT_LT(withBlock.size(), page.rows.size()) << "the case should have a row without a block";
    auto blocks = FindBlocks(crop->image, view->Scale);
    ASSERT_EQ(blocks.size(), withBlock.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      ASSERT_FALSE(blocks[i].Err) << "block " << i << ": " << blocks[i].Err->message();
      auto d = DecodePayload(blocks[i].Format, blocks[i].Payload);
      EXPECT_FALSE(d.err);
      EXPECT_EQ(d.value, withBlock[i]->data) << "block " << i;
    }
  }
}

// The ink of one text item, in layout units of the panel.
struct Ink {
  double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
};

// The ink that `text` adds to what `base` draws.
Ink inkOf(const PanelSpec& p, const PanelText& text, TextRenderer& f, const PanelText& base = {}) {
  ShotSpec shot{.width = panelWidth(p) + 40, .height = panelHeight(p) + 40, .panel = p};
  Image bare = drawShot(shot), drawn = drawShot(shot);
  drawPanelText(bare, p, base, f);
  drawPanelText(drawn, p, text, f);
  Ink ink;
  for (std::int64_t y = 0; y < bare.height(); ++y) {
    for (std::int64_t x = 0; x < bare.width(); ++x) {
      if (std::memcmp(bare.row(y) + x * 4, drawn.row(y) + x * 4, 4) == 0) continue;
      double ux = (static_cast<double>(x - p.x) + 0.5) / p.scale,
             uy = (static_cast<double>(y - p.y) + 0.5) / p.scale;
      ink.left = std::min(ink.left, ux), ink.right = std::max(ink.right, ux);
      ink.top = std::min(ink.top, uy), ink.bottom = std::max(ink.bottom, uy);
    }
  }
  return ink;
}

TEST(GeneratedPage, EveryTextLandsInItsRowAndColumn) {
  auto f = font();
  RowText full{{"#21 3/5명 · ID 48213377", "새벽항구 (신화+) (1248) 외 2", "호드 · 템렙 615+",
                "파장 점수 2850 · 이 던전 +14"},
               "새벽항구 12단 빠르게 돌아요 타임 목표 초보 환영 천천히 갑니다",
               "경로 숙지하신 분 우대 음성 채팅 없이 진행합니다 전리품은 주사위로 나눠요 한 판만 하고 끝나요",
               "하늘바람구름-고요한강",
               "21:03 · 1시간 59분 전",
               "탱 1/1 · 힐 0/1 · 딜 2/3"};
  struct Layout {
    double scale, pitch, bottom;
  } layouts[] = {{1.0, 136, 112}, {1.3336, 124, 90}, {0.75, 136, 112}};
  for (const auto& l : layouts) {
    SCOPED_TRACE("scale " + std::to_string(l.scale) + " pitch " + std::to_string(l.pitch));
    PanelSpec p{.x = 20, .y = 20, .scale = l.scale, .rowOrigin = 40, .rowPitch = l.pitch};
    p.heightUnits = static_cast<std::int64_t>(40 + 3 * l.pitch + 12);
    Grid grid{40, l.pitch, false};
    Geometry geo{l.pitch, l.bottom};
    const int row = 2;  // the third row: errors in the pitch show
    // Each item alone in the third row; both ends of its ink must fall in the expected cell.
    auto check = [&](const char* what, RowText item, std::string_view column) {
      SCOPED_TRACE(what);
      // Captions are drawn in every row; the base draws them, so only the item's own ink counts.
      PanelText base{.rows = {RowText{}, RowText{}, RowText{}}, .bottomLine = l.bottom};
      PanelText text = base;
      text.rows[row] = std::move(item);
      Ink ink = inkOf(p, text, *f, base);
      ASSERT_LT(ink.left, ink.right);
      double cy = (ink.top + ink.bottom) / 2;
      for (double x : {ink.left, ink.right}) {
        Cell c = CellAt(x, cy, grid, geo);
        EXPECT_EQ(c.slot, row + 1) << "x " << x;
        EXPECT_EQ(c.column, column) << "x " << x << " depth " << cy - 40 - row * l.pitch;
      }
      // The whole line stays in its band.
      EXPECT_EQ(CellAt(ink.left, ink.top, grid, geo).column, column);
      EXPECT_EQ(CellAt(ink.left, ink.bottom, grid, geo).column, column);
    };
    for (size_t k = 0; k < full.meta.size(); ++k) {
      RowText one;
      one.meta.resize(k + 1);
      one.meta[k] = full.meta[k];
      check("meta line", one, "meta");
    }
    check("meta lines", RowText{.meta = full.meta}, "meta");
    check("title", RowText{.title = full.title}, "name");
    check("comment", RowText{.comment = full.comment}, "comment");
    check("leader", RowText{.leader = full.leader}, "leader");
    check("listed", RowText{.listed = full.listed}, "listed");
    check("roles", RowText{.roles = full.roles}, "roles");

    // The captions of a row fall on the caption columns of its bottom line.
    for (double edge : {0.0, 1.0}) {
      PanelText captions{.rows = {RowText{}}, .bottomLine = l.bottom};
      PanelSpec one = p;
      one.rowOrigin = 40 + row * l.pitch;
      Ink ink = inkOf(one, captions, *f);
      double y = (ink.top + ink.bottom) / 2;
      // The two captions are far apart: the left one ends before the leader column, the right one
      // starts after it.
      double x = edge == 0 ? ink.left : ink.right;
      EXPECT_EQ(CellAt(x, y, grid, geo).column, "label") << "x " << x;
      EXPECT_EQ(CellAt(x, y, grid, geo).slot, row + 1);
    }
    // The row number's centre lies about 16 units below the row's top, where the grid fit expects it.
    PanelText bare{.rows = {RowText{}, RowText{}, RowText{}}, .bottomLine = l.bottom};
    PanelText numbered = bare;
    numbered.rows[row].meta = {"#21"};
    Ink number = inkOf(p, numbered, *f, bare);
    EXPECT_NEAR((number.top + number.bottom) / 2, 40 + row * l.pitch + 16, 2.5);
    // The header line stays above the first row and left of the header block.
    Ink header = inkOf(p,
                       PanelText{.header = "QuillmarenSnapshot v0.7.2 · 페이지 2 / 5 · 결과 87 · #21 – #27 · "
                                           "2024-05-01 21:03:44"},
                       *f);
    EXPECT_LT(header.bottom, 40);
    EXPECT_LT(header.right, 1280 - 48 - 330);
  }
}

TEST(GeneratedPage, TheSeedDecidesThePage) {
  auto f = font();
  PageOptions o{.width = 1280, .height = 720, .seed = 11};
  auto png = [&](const PageOptions& opts, int index) {
    return *encodePNG(drawPage(generatePage(opts, index), *f));
  };
  EXPECT_EQ(png(o, 0), png(o, 0));
  EXPECT_EQ(truthJSON(generatePage(o, 3), "a.png"), truthJSON(generatePage(o, 3), "a.png"));
  EXPECT_NE(png(o, 0), png(o, 1));
  PageOptions other = o;
  other.seed = 12;
  EXPECT_NE(png(o, 0), png(other, 0));

  // Consecutive pages continue the result list.
  Page a = generatePage(o, 0), b = generatePage(o, 1);
  EXPECT_EQ(a.header.Total, b.header.Total);
  EXPECT_EQ(b.header.Page, a.header.Page + 1);
  EXPECT_EQ(b.rows.front().data.Index, a.rows.back().data.Index + 1);
  auto truth = truthJSON(a, "a.png");
  EXPECT_EQ(truth["rows"].size(), a.rows.size());
  EXPECT_EQ(truth["rows"][0]["text"]["title"], a.rows[0].text.title);
  EXPECT_TRUE(truth["rows"][0]["text"]["meta"][0].get<std::string>().starts_with("#"));
}

}  // namespace
}  // namespace qc::shotgen
