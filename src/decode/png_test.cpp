#include "decode/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "base/sha256.h"

namespace qc {
namespace {

// A minimal PNG writer for fixtures in every colour type, bit depth and interlacing.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

using Sampler = std::function<std::vector<std::uint32_t>(std::uint32_t x, std::uint32_t y)>;

std::string makePNG(std::uint32_t w, std::uint32_t h, int depth, int colorType, bool interlace,
                    const Sampler& sample, const std::string& extraChunks = "") {
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  std::vector<Pass> passes = interlace ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                       : std::vector<Pass>{{0, 0, 1, 1}};
  std::string raw;
  for (const Pass& p : passes) {
    if (p.x0 >= w || p.y0 >= h) continue;
    for (std::uint32_t y = p.y0; y < h; y += p.dy) {
      raw.push_back(0);  // filter: none
      std::uint32_t acc = 0;
      int bits = 0;
      for (std::uint32_t x = p.x0; x < w; x += p.dx) {
        for (std::uint32_t s : sample(x, y)) {
          if (depth == 16) {
            raw.push_back(static_cast<char>(s >> 8));
            raw.push_back(static_cast<char>(s));
          } else if (depth == 8) {
            raw.push_back(static_cast<char>(s));
          } else {
            acc = (acc << depth) | s;
            bits += depth;
            if (bits == 8) raw.push_back(static_cast<char>(acc)), acc = 0, bits = 0;
          }
        }
      }
      if (bits > 0) raw.push_back(static_cast<char>(acc << (8 - bits)));
    }
  }
  uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
  std::string z(zlen, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  z.resize(zlen);
  std::string ihdr = be32(w) + be32(h) + std::string{static_cast<char>(depth), static_cast<char>(colorType), 0, 0,
                                                     static_cast<char>(interlace ? 1 : 0)};
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + extraChunks + chunk("IDAT", z) + chunk("IEND", "");
}

using RGBA = std::array<std::uint8_t, 4>;

TEST(PNG, EveryValidFormatDecodesToEightBitRGBA) {
  std::string palette = chunk("PLTE", std::string("\x0a\x14\x1e\xc8\x64\x32\x00\x00\x00\xff\xff\xff", 12)) +
                        chunk("tRNS", std::string("\xff\x80", 2));
  struct Case {
    const char* name;
    int depth, colorType;
    bool interlace;
    Sampler sample;
    std::function<RGBA(std::uint32_t, std::uint32_t)> want;
    std::string extra = "";
  } cases[] = {
      {"grey 8", 8, 0, false, [](auto x, auto y) { return std::vector<std::uint32_t>{x * 10 + y}; },
       [](auto x, auto y) { auto v = static_cast<std::uint8_t>(x * 10 + y); return RGBA{v, v, v, 255}; }},
      {"grey 1", 1, 0, false, [](auto x, auto y) { return std::vector<std::uint32_t>{(x + y) & 1}; },
       [](auto x, auto y) { std::uint8_t v = (x + y) & 1 ? 255 : 0; return RGBA{v, v, v, 255}; }},
      {"palette 4 with transparency", 4, 3, false,
       [](auto x, auto y) { return std::vector<std::uint32_t>{(x + y) % 4}; },
       [](auto x, auto y) {
         const RGBA table[] = {{10, 20, 30, 255}, {200, 100, 50, 128}, {0, 0, 0, 255}, {255, 255, 255, 255}};
         return table[(x + y) % 4];
       },
       palette},
      {"rgb 16 keeps the high byte", 16, 2, false,
       [](auto x, auto y) { return std::vector<std::uint32_t>{0xAB00u + x, 0x1200u + y, 0xFFFFu}; },
       [](auto, auto) { return RGBA{0xAB, 0x12, 0xFF, 255}; }},
      {"grey alpha 16", 16, 4, false, [](auto x, auto) { return std::vector<std::uint32_t>{0x8000u + x, 0x4000u}; },
       [](auto, auto) { return RGBA{0x80, 0x80, 0x80, 0x40}; }},
      {"rgba 8 interlaced", 8, 6, true,
       [](auto x, auto y) { return std::vector<std::uint32_t>{x, y, x ^ y, 200 + (x & 7)}; },
       [](auto x, auto y) {
         return RGBA{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y),
                     static_cast<std::uint8_t>(200 + (x & 7))};
       }},
      {"rgb 8 interlaced, tiny", 8, 2, true, [](auto x, auto y) { return std::vector<std::uint32_t>{x, y, 9}; },
       [](auto x, auto y) { return RGBA{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9, 255}; }},
  };
  for (const auto& c : cases) {
    std::uint32_t w = std::string(c.name).find("tiny") != std::string::npos ? 3 : 13;
    std::uint32_t h = std::string(c.name).find("tiny") != std::string::npos ? 2 : 11;
    const std::string png = makePNG(w, h, c.depth, c.colorType, c.interlace, c.sample, c.extra);
    auto img = decodePNG(png);
    ASSERT_TRUE(img) << c.name << ": " << img.error().message();
    ASSERT_EQ(img->width(), w) << c.name;
    ASSERT_EQ(img->height(), h) << c.name;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        RGBA got;
        std::memcpy(got.data(), img->row(y) + 4 * x, 4);
        ASSERT_EQ(got, c.want(x, y)) << c.name << " at " << x << "," << y;
      }
    // The row reader gives the same rows.
    auto rows = PNGRows::open(png);
    ASSERT_TRUE(rows) << c.name << ": " << rows.error().message();
    std::vector<std::uint8_t> row(w * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      ASSERT_TRUE(rows->read(row.data())) << c.name;
      ASSERT_EQ(0, std::memcmp(row.data(), img->row(y), row.size())) << c.name << " row " << y;
    }
  }
}

TEST(PNG, HostileFilesAreErrorsNotCrashes) {
  std::string good = makePNG(40, 30, 8, 2, false, [](auto x, auto y) { return std::vector<std::uint32_t>{x, y, 0}; });
  ASSERT_TRUE(decodePNG(good));
  std::string corrupt = good;
  corrupt[good.size() - 20] ^= 0x55;  // inside IDAT: checksum no longer matches
  std::string idatCRC = good;
  idatCRC[good.size() - 13] ^= 1;  // the image data chunk's own checksum, read after its data
  std::string huge = makePNG(20000, 1, 8, 0, false, [](auto, auto) { return std::vector<std::uint32_t>{0}; });
  auto claiming = [](std::uint32_t w, std::uint32_t h) {
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x06\0\0\0", 5)) +
           chunk("IEND", "");
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool truncated = false;
  } cases[] = {
      {"empty", "", true},
      {"text", "this is not an image"},
      {"signature only", good.substr(0, 8), true},
      {"truncated", good.substr(0, good.size() / 2), true},
      {"no image end", good.substr(0, good.size() - 12), true},
      {"corrupt", corrupt},
      {"image data checksum", idatCRC},
      {"wider than the limit", huge},
      {"largest size but no data", claiming(16384, 16384)},
      {"more pixels than 7680 × 4320", claiming(7681, 4320)},
  };
  for (const auto& c : cases) {
    auto rows = PNGRows::open(c.bytes);
    ASSERT_FALSE(rows) << c.name;
    EXPECT_EQ(is(rows.error(), errPNGTruncated), c.truncated) << c.name << ": " << rows.error().message();
    auto img = decodePNG(c.bytes);
    ASSERT_FALSE(img) << c.name;
    EXPECT_EQ(is(img.error(), errPNGTruncated), c.truncated) << c.name << ": " << img.error().message();
  }
}

TEST(PNG, AStreamCutAnywhereIsTruncatedAndNothingElseIs) {
  const std::string good = makePNG(40, 30, 8, 2, false, [](auto x, auto y) {
    return std::vector<std::uint32_t>{x, y * 7, x ^ y};
  });
  // Every cut of a file still being written, from the first byte of the signature to the last
  // byte of the image data, is told apart from a file that is not a PNG.
  for (std::size_t n = 1; n + 16 < good.size(); ++n) {
    auto r = decodePNG(std::string_view(good).substr(0, n));
    ASSERT_FALSE(r) << n;
    EXPECT_TRUE(is(r.error(), errPNGTruncated)) << "cut at " << n << ": " << r.error().message();
  }
  std::string text = "GIF89a....";
  EXPECT_FALSE(is(decodePNG(text).error(), errPNGTruncated));
  EXPECT_FALSE(is(decodePNG("\x89PNX").error(), errPNGTruncated));
}

TEST(PNG, MoreThanAnEightKScreenOfPixelsIsRefused) {
  // A few hundred bytes that claim 16384 × 16384 would cost 1 GiB to decode.
  auto grey = [](std::uint32_t w, std::uint32_t h) {
    return makePNG(w, h, 8, 0, false, [](auto, auto) { return std::vector<std::uint32_t>{7}; });
  };
  auto big = decodePNG(grey(7681, 4320));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "png: image too large");
  EXPECT_FALSE(decodePNG(grey(16384, 16384)));
  auto eightK = decodePNG(grey(7680, 4320));
  ASSERT_TRUE(eightK) << eightK.error().message();
  EXPECT_EQ(eightK->width(), 7680);
}

TEST(PNG, EncodingTakesAtMostAnEightKScreenOfPixels) {
  // The pixels are never touched when the image is refused: the buffers cost no memory.
  for (const auto& [w, h] :
       {std::pair<std::int64_t, std::int64_t>{7681, 4320}, {4320, 7681}, {kMaxPNGPixels + 1, 1}}) {
    const Image big(w, h);
    auto png = encodePNG(big);
    ASSERT_FALSE(png) << w << " x " << h;
    EXPECT_EQ(png.error().message(), "png: image too large");
    auto png2x = encodePNG2x(big);
    ASSERT_FALSE(png2x) << w << " x " << h;
    EXPECT_EQ(png2x.error().message(), "png: image too large");
  }
  // The cap counts pixels, not sides: a long strip well under it is encoded whole.
  Image strip(kMaxPNGSide * 4 + 1, 1);
  for (std::int64_t x = 0; x < strip.width(); ++x) strip.set(x, 0, static_cast<std::uint8_t>(x), 9, 200);
  const auto ihdrWidth = [](const std::string& png) {
    return std::uint32_t{static_cast<std::uint8_t>(png[16])} << 24 |
           std::uint32_t{static_cast<std::uint8_t>(png[17])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(png[18])} << 8 |
           std::uint32_t{static_cast<std::uint8_t>(png[19])};
  };
  auto png = encodePNG(strip);
  ASSERT_TRUE(png) << png.error().message();
  EXPECT_EQ(ihdrWidth(*png), kMaxPNGSide * 4 + 1);
  auto png2x = encodePNG2x(strip);
  ASSERT_TRUE(png2x) << png2x.error().message();
  EXPECT_EQ(ihdrWidth(*png2x), 2 * (kMaxPNGSide * 4 + 1));
}

TEST(PNG, EncodingIsPinnedAndRoundTrips) {
  Image img(16, 8);
  for (std::int64_t y = 0; y < 8; ++y)
    for (std::int64_t x = 0; x < 16; ++x)
      img.set(x, y, static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 32), 77);
  auto png = encodePNG(img);
  ASSERT_TRUE(png);
  EXPECT_EQ(static_cast<int>((*png)[25]), 2) << "opaque pixels are written as truecolour RGB";
  // The panel fingerprint is the digest of these bytes: a change of encoder settings shows here.
  EXPECT_EQ(sha256(*png), "3bc8c56802f1fa4f53887888ca2b4bd4c287490f10995d0daad2057616843dbd");
  auto back = decodePNG(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(0, std::memcmp(back->data(), img.data(), img.byteSize()));

  img.set(3, 3, 1, 2, 3, 100);
  auto alpha = encodePNG(img);
  ASSERT_TRUE(alpha);
  EXPECT_EQ(static_cast<int>((*alpha)[25]), 6) << "any translucent pixel keeps the alpha channel";
  back = decodePNG(*alpha);
  ASSERT_TRUE(back);
  EXPECT_EQ(0, std::memcmp(back->data(), img.data(), img.byteSize()));
}

}  // namespace
}  // namespace qc
