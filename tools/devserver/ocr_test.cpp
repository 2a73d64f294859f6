// Reading panels: the answer's shape, the image preparation, and one live recognition of a
// generated panel whose words must land in the right rows once the companion's reader places them.

#include "ocr.h"

#include <gtest/gtest.h>

#include <sstream>

#include "decode/codec.h"
#include "decode/layout.h"
#include "decode/png.h"
#include "generate.h"
#include "text/ocr.h"
#include "text/snapshot.h"
#include "vision.h"

namespace qc::devserver {
namespace {

using nlohmann::json;

OcrWord word(std::string text, Box b, double conf = 0.9) { return OcrWord{splitCharacters(text), b, conf}; }

TEST(VisionDocument, HasTheServiceShape) {
  OcrPage page{200, 100, {}};
  page.blocks.push_back(OcrBlock{{OcrParagraph{{
      OcrLine{{word("파티", {0, 0, 20, 10}, 0.91234), word("모집", {30, 0, 50, 10})}},
      OcrLine{{word("2/5", {0, 12, 30, 22})}},
  }}}});
  json doc = visionDocument(page);
  const json& p = doc["responses"][0]["fullTextAnnotation"]["pages"][0];
  EXPECT_EQ(p["width"], 200);
  const json& words = p["blocks"][0]["paragraphs"][0]["words"];
  ASSERT_EQ(words.size(), 3u);
  // A coordinate of 0 is left out; the corners go clockwise from the top left.
  EXPECT_EQ(words[0]["boundingBox"]["vertices"], json::parse(R"([{}, {"x":20}, {"x":20,"y":10}, {"y":10}])"));
  EXPECT_EQ(words[0]["confidence"], 0.9123);
  EXPECT_EQ(words[0]["symbols"].size(), 2u);
  EXPECT_EQ(words[0]["symbols"][0], json({{"text", "파"}}));
  auto breakOf = [&](int i) { return words[i]["symbols"].back()["property"]["detectedBreak"]["type"]; };
  EXPECT_EQ(breakOf(0), "SPACE");
  EXPECT_EQ(breakOf(1), "EOL_SURE_SPACE");
  EXPECT_EQ(breakOf(2), "LINE_BREAK");
  EXPECT_EQ(doc["responses"][0]["fullTextAnnotation"]["text"], "파티 모집\n2/5\n");

  // The companion's reader takes it as it is.
  auto read = parseVision(doc.dump());
  ASSERT_TRUE(read);
  auto ws = WordsOf(read->pages);
  ASSERT_EQ(ws.size(), 3u);
  EXPECT_EQ(ws[1].Text, "모집");
  EXPECT_EQ(ws[1].CX, 40);
  EXPECT_TRUE(ws[2].SpaceAfter);

  EXPECT_EQ(visionDocument(OcrPage{10, 10, {}}), json::parse(R"({"responses":[{}]})"));
}

TEST(Preparation, UndoesTheDoublingAndEnlargesSmoothly) {
  Image img(4, 2);
  for (std::int64_t y = 0; y < 2; ++y)
    for (std::int64_t x = 0; x < 4; ++x) img.set(x, y, x < 2 ? 200 : 30, 60, x < 2 ? 10 : 90);
  EXPECT_TRUE(pixelDoubled(img));
  Grey g = brightestInverted(img, 2);
  ASSERT_EQ(g.width, 2);
  EXPECT_EQ(g.pixels, (std::vector<std::uint8_t>{55, 165}));  // 255 − max(R, G, B)
  img.set(1, 1, 201, 60, 10);
  EXPECT_FALSE(pixelDoubled(img));
  EXPECT_FALSE(pixelDoubled(Image(3, 2)));

  Grey src{3, 2, {10, 200, 10, 50, 50, 50}};
  Grey big = enlargeBicubic(src, 3);
  ASSERT_EQ(big.width, 9);
  ASSERT_EQ(big.height, 6);
  // The middle of each 3 × 3 group sits exactly on its source pixel.
  for (std::int64_t y = 0; y < 2; ++y)
    for (std::int64_t x = 0; x < 3; ++x)
      EXPECT_EQ(big.pixels[(3 * y + 1) * 9 + 3 * x + 1], src.pixels[y * 3 + x]);
  Grey flat = enlargeBicubic(Grey{2, 2, {77, 77, 77, 77}}, 3);
  EXPECT_EQ(flat.pixels, std::vector<std::uint8_t>(36, 77));

  EXPECT_EQ(normaliseSymbol("파장ㆍ점수"), "파장·점수");
  EXPECT_FALSE(pngSize("GIF89a"));
  auto size = pngSize(*encodePNG(Image(5, 3)));
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (std::pair<std::int64_t, std::int64_t>{5, 3}));
}

TEST(Tesseract, RefusesWhatIsNoPanelImage) {
  auto engine = makeTesseractEngine();
  ASSERT_TRUE(engine) << engine.error().message();
  auto notPng = (*engine)->read("not an image at all, but long enough");
  ASSERT_FALSE(notPng);
  EXPECT_TRUE(is(notPng.error(), errNotPng));
  auto tiny = (*engine)->read(*encodePNG(Image(4, 4)));
  ASSERT_FALSE(tiny);
  EXPECT_TRUE(is(tiny.error(), errBadSize));
  // A PNG header with a broken body.
  std::string png = *encodePNG(Image(64, 64));
  auto broken = (*engine)->read(png.substr(0, 40));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(is(broken.error(), errNotPng));
}

// One live recognition (about two seconds): a generated panel of two rows, sent as the companion
// sends it. The exact texts vary with the model; what must hold is that the boxes come back in
// the received image's pixels, so that the companion's reader puts the words in the right rows
// and columns.
TEST(Tesseract, ReadsAGeneratedPanelIntoTheRightCells) {
  auto fontPath = shotgen::findKoreanFont();
  ASSERT_TRUE(fontPath);
  auto font = shotgen::TextRenderer::open(*fontPath);
  ASSERT_TRUE(font);
  shotgen::Page page = shotgen::generatePage({.width = 1920, .height = 1080, .seed = 21, .rows = 2}, 0);
  Image shot = shotgen::drawPage(page, **font);
  auto view = FindView(shot);
  ASSERT_TRUE(view);
  auto crop = cropView(shot, *view);
  auto png = encodePNG2x(crop->image);
  ASSERT_TRUE(png);

  auto engine = makeTesseractEngine();
  ASSERT_TRUE(engine) << engine.error().message();
  auto doc = (*engine)->read(*png);
  ASSERT_TRUE(doc) << doc.error().message();
  const json& p = (*doc)["responses"][0]["fullTextAnnotation"]["pages"][0];
  EXPECT_EQ(p["width"], crop->image.width() * 2);
  EXPECT_EQ(p["height"], crop->image.height() * 2);

  auto vision = parseVision(doc->dump());
  ASSERT_TRUE(vision);
  for (const Word& w : WordsOf(vision->pages)) {
    EXPECT_GE(w.CX, 0);
    EXPECT_LE(w.CX, crop->image.width() * 2);
    EXPECT_LE(w.CY, crop->image.height() * 2);
  }
  Snapshot snap = ParseSnapshot(vision->pages, FindBlocks(crop->image, view->Scale),
                                FindHeaderBlock(crop->image, view->Scale), view->Scale * 2);
  ASSERT_EQ(snap.Rows.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(page.rows[i].text.title);
    const Row& r = snap.Rows[i];
    // Most of the title's words, read in the title band of their own row.
    std::istringstream truth(page.rows[i].text.title);
    int words = 0, found = 0;
    for (std::string w; truth >> w; ++words) found += r.Title.find(w) != std::string::npos;
    EXPECT_GE(found * 2, words) << "read: " << r.Title;
    EXPECT_TRUE(r.ConfTitle.has_value());
    EXPECT_FALSE(r.Roles.empty());
    EXPECT_NE(r.Roles.find("탱"), std::string::npos) << r.Roles;
  }
}

}  // namespace
}  // namespace qc::devserver
