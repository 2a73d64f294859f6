/*
 * Checks the embedded page and artwork at the byte level. The small readers at the top take
 * big-endian numbers from PNG data and little-endian ones from icon files, and the artwork tests
 * compare those fields with the expected size and pixel format. The Base64 tests come before the
 * page tests because the page carries its logo as Base64 text. The page tests then follow the
 * template through fillLogo to the finished page.
 */
#include "ui/page.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

namespace qc {
namespace {

// Reads four bytes, highest first. Each goes through uint8_t because a plain char may be signed:
// 0x89 would widen to 0xffffff89 and spoil the upper bits. The caller makes sure that at + 3 is
// inside the view.
std::uint32_t be32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}
std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8;
}
// Joins two 16-bit halves, the low one first: the bytes 16 00 00 00 give 0x16, which is 22.
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

struct PNGHeader {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colourType = 0;
};

// The PNG signature and IHDR of `png`, which must come first.
::testing::AssertionResult readPNGHeader(std::string_view png, PNGHeader& h) {
  // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 for the length, 4 for the type,
  // 13 of data and 4 for the checksum. Every fixed offset read below lies within them.
  if (png.size() < 33) return ::testing::AssertionFailure() << "too short for a PNG: " << png.size();
  if (png.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8))
    return ::testing::AssertionFailure() << "no PNG signature";
  if (be32(png, 8) != 13 || png.substr(12, 4) != "IHDR")
    return ::testing::AssertionFailure() << "the first chunk is not a 13-byte IHDR";
  // The chunk's data starts at 16, after the signature (8), length (4) and type (4). The checksum
  // is not verified.
  h.width = be32(png, 16);
  h.height = be32(png, 20);
  h.depth = std::uint8_t(png[24]);
  h.colourType = std::uint8_t(png[25]);
  return ::testing::AssertionSuccess();
}

TEST(Base64, RFC4648Vectors) {
  // The inputs made of NUL bytes give their length, since a view built from the bare literal would
  // stop at the first NUL and be empty.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\0", 1), "AA=="},
      {std::string_view("\0\0", 2), "AAA="},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64Encode(c.in), c.out) << "input size " << c.in.size();
}

TEST(Base64, EverySextetMapsToTheStandardAlphabet) {
  // 48 bytes whose 64 sextets are 0, 1, …, 63 in order.
  std::string in;
  for (int i = 0; i < 64; i += 4) {
    // Packs four sextets into 24 bits, which are then cut into three bytes. For i = 0 the sextets
    // 0, 1, 2, 3 give 0x001083, so the bytes 00 10 83, which encode as "ABCD".
    const std::uint32_t n = std::uint32_t(i) << 18 | std::uint32_t(i + 1) << 12 | std::uint32_t(i + 2) << 6 |
                            std::uint32_t(i + 3);
    in += char(n >> 16 & 0xff);
    in += char(n >> 8 & 0xff);
    in += char(n & 0xff);
  }
  EXPECT_EQ(base64Encode(in), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(Page, OnlyTheFirstPlaceholderIsReplaced) {
  EXPECT_EQ(fillLogo("<img src=\"{{LOGO}}\">{{LOGO}}", "data:x"), "<img src=\"data:x\">{{LOGO}}");
  EXPECT_EQ(fillLogo("no placeholder", "data:x"), "no placeholder");
  EXPECT_EQ(fillLogo("{{LOGO", "data:x"), "{{LOGO");
}

TEST(Page, ShippedPageCarriesTheLogoAsADataURL) {
  const std::string_view tmpl = pageTemplate();
  // Checked first, because the size sum at the end holds only if a placeholder was replaced.
  ASSERT_NE(tmpl.find("{{LOGO}}"), std::string_view::npos);
  const std::string url = logoDataURL();
  EXPECT_EQ(url, "data:image/png;base64," + base64Encode(logoPNG()));
  // 22 characters of prefix and 11 of Base64. The eleventh also takes in the top two bits of the
  // byte after the signature, which are zero in the IHDR length.
  EXPECT_EQ(url.substr(0, 33), "data:image/png;base64,iVBORw0KGgo");  // the PNG signature

  const std::string page = pageHTML();
  EXPECT_EQ(page, fillLogo(tmpl, url));
  EXPECT_NE(page.find("src=\"" + url + "\""), std::string::npos);
  // 8 is the length of "{{LOGO}}".
  EXPECT_EQ(page.size(), tmpl.size() - 8 + url.size());
}

TEST(Page, TemplateIsAKoreanDocumentThatLoadsNothingFromOutside) {
  const std::string_view page = pageTemplate();
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page.find("<html lang=\"ko\">"), std::string_view::npos);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string_view::npos);
  EXPECT_NE(page.find("<title>Quillmaren Companion</title>"), std::string_view::npos);
  EXPECT_NE(page.find("스냅샷 업로더"), std::string_view::npos);
  // A plain text search, so even a link inside a comment or a script of the template fails it.
  for (std::string_view outside : {"http:", "https:", "//cdn", "@import", "url(", "<link", " src=\"/"})
    EXPECT_EQ(page.find(outside), std::string_view::npos) << outside;
  // Valid UTF-8 throughout.
  for (std::size_t i = 0; i < page.size();) {
    const Rune r = decodeRune(page, i);
    // Both conditions are needed: a U+FFFD really written in the page takes three bytes and is
    // valid.
    ASSERT_FALSE(r.cp == kReplacementChar && r.len == 1) << "invalid UTF-8 at byte " << i;
    i += r.len;
  }
}

TEST(Artwork, LogoIsA256PixelPNG) {
  PNGHeader h;
  ASSERT_TRUE(readPNGHeader(logoPNG(), h));
  EXPECT_EQ(h.width, 256u);
  EXPECT_EQ(h.height, 256u);
  EXPECT_EQ(h.depth, 8);
  EXPECT_TRUE(h.colourType == 2 || h.colourType == 6) << "colour type " << h.colourType;
}

TEST(Artwork, TrayIconIsOne256Pixel32BitImage) {
  // The icon and its three state variants: each a file of its own, each of the same form.
  const std::string_view icons[] = {trayIconICO(), trayIconICO(TrayIconState::working),
                                    trayIconICO(TrayIconState::paused), trayIconICO(TrayIconState::failing)};
  // The normal icon is left out of the list above, as it equals the plain one and would fail the
  // pairwise comparison.
  EXPECT_EQ(trayIconICO(TrayIconState::normal), trayIconICO());
  for (std::size_t i = 0; i < std::size(icons); ++i)
    for (std::size_t j = i + 1; j < std::size(icons); ++j) EXPECT_NE(icons[i], icons[j]) << i << " " << j;
  for (const std::string_view ico : icons) {
    SCOPED_TRACE(ico.size());
    // The 6-byte file header and one 16-byte directory entry; together they give the image offset
    // of 22 expected below.
    ASSERT_GE(ico.size(), 6u + 16u);
    EXPECT_EQ(le16(ico, 0), 0u);  // reserved
    EXPECT_EQ(le16(ico, 2), 1u);  // an icon, not a cursor
    ASSERT_EQ(le16(ico, 4), 1u);  // one image

    const std::string_view entry = ico.substr(6, 16);
    EXPECT_EQ(std::uint8_t(entry[0]), 0u);  // width 0 means 256
    EXPECT_EQ(std::uint8_t(entry[1]), 0u);  // height 0 means 256
    EXPECT_EQ(le16(entry, 4), 1u);          // colour planes
    EXPECT_EQ(le16(entry, 6), 32u);         // bits per pixel
    const std::uint32_t size = le32(entry, 8), offset = le32(entry, 12);
    ASSERT_EQ(offset, 22u);
    // The image must run exactly to the end of the file, with nothing after it. The sum is made in
    // size_t, so that where this is 64 bits wide it cannot wrap.
    ASSERT_EQ(std::size_t(offset) + size, ico.size());

    const std::string_view image = ico.substr(offset, size);
    // An icon entry may hold a whole PNG file or a bitmap without its file header, and either form
    // is accepted.
    if (image.starts_with("\x89PNG")) {
      PNGHeader h;
      ASSERT_TRUE(readPNGHeader(image, h));
      EXPECT_EQ(h.width, 256u);
      EXPECT_EQ(h.height, 256u);
      EXPECT_EQ(h.depth, 8);
      EXPECT_EQ(h.colourType, 6) << "a 32-bit icon needs RGBA";
    } else {
      // A BMP entry: BITMAPINFOHEADER with the height doubled for the AND mask.
      ASSERT_GE(image.size(), 40u);
      EXPECT_EQ(le32(image, 0), 40u);
      EXPECT_EQ(le32(image, 4), 256u);
      EXPECT_EQ(le32(image, 8), 512u);
      EXPECT_EQ(le16(image, 14), 32u);
    }
  }
}

}  // namespace
}  // namespace qc
