#include "decode/layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decode/png.h"

namespace qc {
namespace {

struct Bar {
  std::int64_t x, y, len;
  std::int64_t rows = 2;        // green rows drawn from y down
  std::int64_t background = 0;  // background rows under the bar's left end (after the bar rows)
};

Image blankWithBars(std::int64_t w, std::int64_t h, const std::vector<Bar>& bars) {
  // A pattern that is neither marker green nor panel background, so that crops differ by place.
  Image img(w, h);
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x)
      img.set(x, y, static_cast<std::uint8_t>(100 + (x * 7 + y * 13) % 100),
              static_cast<std::uint8_t>((x * 3 + y) % 100), static_cast<std::uint8_t>(x ^ y));
  for (const Bar& b : bars) {
    for (std::int64_t y = b.y; y < std::min(h, b.y + b.rows); ++y)
      for (std::int64_t x = b.x; x < std::min(w, b.x + b.len); ++x) img.set(x, y, 15, 184, 128);
    for (std::int64_t y = b.y + b.rows; y < std::min(h, b.y + b.rows + b.background); ++y)
      img.set(b.x, y, 39, 39, 42);
  }
  return img;
}

TEST(FindView, PanelSearchAndMeasurement) {
  struct Case {
    const char* name;
    std::int64_t w, h;
    std::vector<Bar> bars;
    std::optional<View> want;
  } cases[] = {
      {"run of 399 is ignored", 1920, 100, {{10, 5, 399}}, std::nullopt},
      {"run of 400 is the panel", 1920, 100, {{10, 5, 400, 2, 60}}, View{10, 5, 400, 62, 400 / 1280.0}},
      {"bar touching the right edge counts to the edge", 1920, 100, {{1500, 5, 600}},
       View{1500, 5, 420, 40, 420 / 1280.0}},
      {"bar in the last row is never found", 1920, 50, {{10, 49, 500, 1}}, std::nullopt},
      {"no green under the middle: search goes on to the right", 1920, 100,
       {{0, 5, 450, 1}, {500, 5, 1280, 2, 80}}, View{500, 5, 1280, 82, 1.0}},
      {"higher bar wins", 1920, 200, {{100, 50, 1280}, {0, 20, 600}}, View{0, 20, 600, 40, 600 / 1280.0}},
      {"left bar wins in the same row", 1920, 100, {{0, 10, 500}, {600, 10, 1280}},
       View{0, 10, 500, 40, 500 / 1280.0}},
      {"1920 wide, 1280 bar: scale 1", 1920, 100, {{0, 0, 1280}}, View{0, 0, 1280, 40, 1.0}},
      {"1920 wide, 1282 bar: scale 1", 1920, 100, {{0, 0, 1282}}, View{0, 0, 1282, 40, 1.0}},
      {"1920 wide, 1283 bar: scaled", 1920, 100, {{0, 0, 1283}}, View{0, 0, 1283, 40, 1283 / 1280.0}},
      {"1280 wide, 1232 bar: scale 1", 1280, 100, {{0, 0, 1232}}, View{0, 0, 1232, 40, 1.0}},
      {"1280 wide, 1000 bar", 1280, 100, {{0, 0, 1000}}, View{0, 0, 1000, 40, 0.78125}},
      {"2560 wide, 1600 bar", 2560, 100, {{0, 0, 1600}}, View{0, 0, 1600, 40, 1.25}},
      {"background ending 10 rows below gives height 40", 1920, 100, {{0, 3, 1280, 2, 8}},
       View{0, 3, 1280, 40, 1.0}},
      {"panel cut off by the bottom", 1920, 300, {{0, 100, 1280, 2, 500}}, View{0, 100, 1280, 200, 1.0}},
      {"background reaching the bottom exactly", 1920, 300, {{0, 100, 1280, 2, 198}},
       View{0, 100, 1280, 200, 1.0}},
      {"cut off by the bottom less than 40 rows below the bar", 1920, 120, {{7, 100, 1280, 2, 50}},
       View{7, 100, 1280, 40, 1.0}},
      {"bar in the last row but one", 1920, 50, {{10, 48, 500}}, View{10, 48, 500, 40, 500 / 1280.0}},
      {"background ending 45 rows below", 1920, 200, {{0, 3, 1280, 2, 43}}, View{0, 3, 1280, 45, 1.0}},
      {"no bar at all", 640, 480, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Image img = blankWithBars(c.w, c.h, c.bars);
    EXPECT_EQ(FindView(img), c.want) << c.name;

    // Read from the PNG a row at a time: the same view, and the same crop pixels and bytes.
    auto found = FindViewInPNG(*encodePNG(img));
    ASSERT_TRUE(found) << c.name << ": " << found.error().message();
    ASSERT_EQ(found->has_value(), c.want.has_value()) << c.name;
    if (!c.want) continue;
    EXPECT_EQ((*found)->view, *c.want) << c.name;
    auto crop = cropView(img, *c.want);
    auto streamed = cropFound(std::move(**found));
    ASSERT_TRUE(crop && streamed) << c.name;
    ASSERT_EQ(streamed->image.width(), crop->image.width()) << c.name;
    ASSERT_EQ(streamed->image.height(), crop->image.height()) << c.name;
    EXPECT_EQ(0, std::memcmp(streamed->image.data(), crop->image.data(), crop->image.byteSize())) << c.name;
    EXPECT_EQ(streamed->png, crop->png) << c.name;
  }
}

TEST(FindView, ReadFromThePNGChecksEveryChunk) {
  // The panel lies in the first rows; the reader stops decoding after it, but a damaged or
  // missing chunk further on still makes the file no PNG.
  std::string png = *encodePNG(blankWithBars(600, 200, {{0, 10, 500, 2, 60}}));
  auto found = FindViewInPNG(png);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->view, (View{0, 10, 500, 62, 500 / 1280.0}));

  auto truncated = FindViewInPNG(png.substr(0, png.size() - 30));
  ASSERT_FALSE(truncated);
  EXPECT_TRUE(is(truncated.error(), errPNGTruncated)) << truncated.error().message();

  std::string badCRC = png;
  badCRC[png.rfind("IEND") - 5] ^= 1;  // the last byte of the image data chunk's checksum
  auto bad = FindViewInPNG(badCRC);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(is(bad.error(), errPNGTruncated));
}

TEST(Colour, ToleranceBoundsAndPremultipliedAlpha) {
  EXPECT_TRUE(near({55, 144, 168}, kMarkerGreen, kMarkerTolerance));
  EXPECT_FALSE(near({56, 184, 128}, kMarkerGreen, kMarkerTolerance));
  EXPECT_TRUE(near({25, 53, 28}, kPanelBackground, kBackgroundTolerance));
  EXPECT_FALSE(near({39, 39, 57}, kPanelBackground, kBackgroundTolerance));

  Image img(2, 1);
  img.set(0, 0, 200, 100, 50, 255);
  img.set(1, 0, 200, 100, 50, 128);
  EXPECT_EQ(rgbAt(img, 0, 0), (RGB{200, 100, 50}));
  EXPECT_EQ(rgbAt(img, 1, 0), (RGB{100, 50, 25}));
}

TEST(Crop, CopiesTheClippedPanelAndEncodesIt) {
  Image img = blankWithBars(100, 60, {});
  for (std::int64_t y = 0; y < 60; ++y)
    for (std::int64_t x = 0; x < 100; ++x) img.set(x, y, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7);
  auto crop = cropView(img, View{90, 50, 30, 40, 1.0});  // runs past the right and bottom edges
  ASSERT_TRUE(crop);
  ASSERT_EQ(crop->image.width(), 10);
  ASSERT_EQ(crop->image.height(), 10);
  EXPECT_EQ(rgbAt(crop->image, 0, 0), (RGB{90, 50, 7}));
  EXPECT_EQ(rgbAt(crop->image, 9, 9), (RGB{99, 59, 7}));
  auto back = decodePNG(crop->png);
  ASSERT_TRUE(back);
  EXPECT_EQ(0, std::memcmp(back->data(), crop->image.data(), crop->image.byteSize()));
}

TEST(Upscale, EachPixelBecomesATwoByTwoBlock) {
  Image img(3, 2);
  for (std::int64_t y = 0; y < 2; ++y)
    for (std::int64_t x = 0; x < 3; ++x)
      img.set(x, y, static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(10 * y), 1, 200);
  Image big = upscale2x(img);
  ASSERT_EQ(big.width(), 6);
  ASSERT_EQ(big.height(), 4);
  for (std::int64_t y = 0; y < 4; ++y)
    for (std::int64_t x = 0; x < 6; ++x)
      EXPECT_EQ(0, std::memcmp(big.row(y) + 4 * x, img.row(y / 2) + 4 * (x / 2), 4)) << x << "," << y;

  // The fast encoder of the enlarged image gives its pixels, with and without alpha, and always
  // the same bytes for the same pixels.
  auto sameAsEnlarged = [](const Image& src) {
    auto png = encodePNG2x(src);
    ASSERT_TRUE(png);
    EXPECT_EQ(*png, *encodePNG2x(src));
    auto back = decodePNG(*png);
    ASSERT_TRUE(back);
    Image want = upscale2x(src);
    ASSERT_EQ(back->width(), want.width());
    ASSERT_EQ(back->height(), want.height());
    EXPECT_EQ(0, std::memcmp(back->data(), want.data(), want.byteSize()));
  };
  sameAsEnlarged(img);
  img.set(1, 1, 9, 9, 9, 255);
  for (std::int64_t y = 0; y < 2; ++y)
    for (std::int64_t x = 0; x < 3; ++x) img.row(y)[4 * x + 3] = 255;
  sameAsEnlarged(img);
  EXPECT_EQ(static_cast<int>((*encodePNG2x(img))[25]), 2) << "opaque pixels are written as truecolour RGB";
  // Large enough to span several image data chunks.
  Image wide(1500, 40);
  for (std::int64_t y = 0; y < 40; ++y)
    for (std::int64_t x = 0; x < 1500; ++x)
      wide.set(x, y, static_cast<std::uint8_t>(x * 31 + y), static_cast<std::uint8_t>(x ^ (y * 7)),
               static_cast<std::uint8_t>(x * y));
  sameAsEnlarged(wide);
}

}  // namespace
}  // namespace qc
