#include "decode/codec.h"

#include <gtest/gtest.h>

#include "decode/layout.h"
#include "decode/records.h"
#include "payloads.h"
#include "shotgen.h"

namespace qc {
namespace {

std::vector<bool> bitsOf(std::string_view bytes, size_t extraBits = 0) {
  std::vector<bool> bits;
  for (unsigned char b : bytes)
    for (int k = 7; k >= 0; --k) bits.push_back((b >> k) & 1);
  bits.resize(bits.size() + extraBits, true);
  return bits;
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

TEST(Frame, ByteVectors) {
  std::string good = shotgen::frame(1, bytes({0x00, 0x01, 0x7f}));
  std::string oneToTwo = good, zeroToFF = good;
  oneToTwo[4] = 0x02;
  zeroToFF[3] = static_cast<char>(0xFF);
  std::string tooLong = good;
  tooLong[2] = 4;  // one more payload byte than the frame holds
  struct Case {
    const char* name;
    std::string frame;
    size_t extraBits;
    const ErrorId* err;
    std::uint8_t format;
    std::string payload;
  } cases[] = {
      {"empty header frame", bytes({0x10, 0x00, 0x00, 0x30, 0x10}), 0, nullptr, 16, ""},
      {"payload round trip", good, 0, nullptr, 1, bytes({0, 1, 0x7f})},
      {"trailing bytes and bits are ignored", good + "junk", 4, nullptr, 1, bytes({0, 1, 0x7f})},
      {"01 changed to 02", oneToTwo, 0, &errChecksum, 0, ""},
      {"00 changed to FF keeps the sums modulo 255", zeroToFF, 0, nullptr, 1, bytes({0xFF, 1, 0x7f})},
      {"length one more than the bytes allow", tooLong, 0, &errLength, 0, ""},
      {"format byte 4", bytes({4, 0, 0, 0, 4}), 0, &errFormat, 0, ""},
      {"fewer than five bytes", bytes({0x10, 0, 0, 0x30}), 7, &errFormat, 0, ""},
  };
  for (const auto& c : cases) {
    auto got = Unframe(bitsOf(c.frame, c.extraBits));
    if (c.err) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(is(got.error(), *c.err)) << c.name;
      EXPECT_EQ(got.error().message(), c.err->name) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->Format, c.format) << c.name;
      EXPECT_EQ(got->Payload, c.payload) << c.name;
    }
  }
  EXPECT_EQ(kMaxRowPayload, 328);
  EXPECT_EQ(kMaxHeaderPayload, 132);
}

// Records that fill a block exactly, with Korean texts.
Header fullHeader() {
  Header h{"0.7.3", 4000000001u, 1797208205u, 2, 7, 131, 11, 1, 3, 2, "koKR", "11.0.7 (58238)", "", ""};
  h.Realm = "아즈샤라";
  h.Search = "신화+ 쐐기돌 ";
  while (shotgen::encodeHeader(h).size() < kMaxHeaderPayload) h.Search += "x";
  return h;
}

Data fullData(std::uint8_t format) {
  Data d;
  d.Index = format >= 2 ? 12 : 0;
  d.ID = 3000000000u;
  d.Members = 4, d.MaxMembers = 5, d.ActivityID = 1284, d.ExtraActivities = 2, d.Flags = 5, d.Faction = 1;
  d.ReqIlvl = 610, d.ReqScore = 2500, d.ReqPvp = 1800, d.ReqHonor = 50, d.LeaderScore = 3120;
  d.BestRun = 14, d.BestRunTimed = 1, d.LeaderPvp = 2100, d.Playstyle = 3, d.Age = 0xFFFFFFFF;
  d.Roles = {1, 1, 2, 255, 0, 7};
  d.BNetFriends = 1, d.CharFriends = 2, d.Guild = 3;
  d.List = {{1, format == 3 ? 73 : 0, format == 3 ? 0 : 3, 1, true}, {11, format == 3 ? 105 : 0, format == 3 ? 0 : 4, 2, false}};
  d.GUID = "Player-205-0ABC1234";
  d.Leader = "가나다라마바사";
  d.Activity = "보랏빛 요새 (신화+ 쐐기돌)";
  d.QuestID = format >= 2 ? 70000 : 0;
  while (shotgen::encodePayload(d, format).size() < kMaxRowPayload) d.PlaystyleLabel += "여";
  while (shotgen::encodePayload(d, format).size() > kMaxRowPayload) d.PlaystyleLabel.pop_back();
  return d;
}

TEST(Blocks, RoundTripThroughPixelsAtEveryScale) {
  Header header = fullHeader();
  ASSERT_EQ(shotgen::encodeHeader(header).size(), 132u);
  std::vector<std::pair<std::uint8_t, Data>> rows;
  for (std::uint8_t format : {1, 2, 3}) rows.emplace_back(format, fullData(format));
  Data small;
  small.ID = 5, small.Leader = "한", small.Age = 125;
  rows.emplace_back(2, small);
  ASSERT_EQ(shotgen::encodePayload(rows[1].second, 2).size(), 328u);

  for (double scale : {1.0, 1.25, 1.5, 2.0, 0.78125}) {
    shotgen::PanelSpec panel{.x = 37, .y = 21, .scale = scale};
    panel.headerFrame = shotgen::frame(16, shotgen::encodeHeader(header));
    for (const auto& [format, data] : rows) panel.rowFrames.push_back(shotgen::frame(format, shotgen::encodePayload(data, format)));
    shotgen::ShotSpec spec{.width = shotgen::panelWidth(panel) + 200, .height = shotgen::panelHeight(panel) + 60, .panel = panel};
    Image shot = shotgen::drawShot(spec);

    auto view = FindView(shot);
    ASSERT_TRUE(view) << scale;
    ASSERT_DOUBLE_EQ(view->Scale, scale);
    auto crop = cropView(shot, *view);
    ASSERT_TRUE(crop);

    auto head = FindHeaderBlock(crop->image, view->Scale);
    ASSERT_TRUE(head) << scale;
    ASSERT_FALSE(head->Err) << scale << ": " << head->Err->message();
    EXPECT_EQ(head->Top, 4);
    auto h = DecodeHeader(head->Format, head->Payload);
    EXPECT_FALSE(h.err);
    EXPECT_EQ(h.value, header) << scale;

    auto blocks = FindBlocks(crop->image, view->Scale);
    ASSERT_EQ(blocks.size(), rows.size()) << scale;
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_FALSE(blocks[i].Err) << scale << " row " << i << ": " << blocks[i].Err->message();
      EXPECT_NEAR(blocks[i].Top, 68 + 124.0 * i, 0.5 / scale) << scale;
      auto d = DecodePayload(blocks[i].Format, blocks[i].Payload);
      EXPECT_FALSE(d.err);
      EXPECT_EQ(d.value, rows[i].second) << scale << " row " << i;
    }
    auto grid = GridFromBlocks(blocks, 124);
    ASSERT_TRUE(grid) << scale;
    EXPECT_NEAR(grid->Origin, 40, 1);
    EXPECT_NEAR(grid->Pitch, 124, 0.5);
  }
}

// A bare panel of background colour, with blocks drawn at given tops (layout units).
Image panelWith(double scale, const std::vector<std::pair<double, std::string>>& blocks, std::int64_t heightUnits = 400) {
  shotgen::PanelSpec p{.x = 0, .y = 0, .scale = scale, .heightUnits = heightUnits};
  Image img(shotgen::panelWidth(p), shotgen::panelHeight(p));
  for (std::int64_t y = 0; y < img.height(); ++y)
    for (std::int64_t x = 0; x < img.width(); ++x) img.set(x, y, 39, 39, 42);
  for (const auto& [top, frameBytes] : blocks)
    shotgen::drawBlock(img, p, kRowBlockLeft, top, kRowBlockColumns, kRowBlockRows, frameBytes);
  return img;
}

TEST(Blocks, SearchBoundaries) {
  const std::string empty = shotgen::frame(1, "");
  for (double s : {1.0, 1.5}) {
    // A start bar beginning exactly at pixel row nearest(40 s) is found there.
    auto at40 = FindBlocks(panelWith(s, {{40, empty}}), s);
    ASSERT_EQ(at40.size(), 1u) << s;
    EXPECT_EQ(at40[0].Top, static_cast<double>(nearest(40 * s)) / s);
    EXPECT_FALSE(at40[0].Err);
    // One that begins above it is never a block: the search starts below its top.
    EXPECT_TRUE(FindBlocks(panelWith(s, {{37, empty}}), s).empty()) << s;
  }

  // Inside a found block nothing is searched: a cell row that looks like a start bar (all white,
  // black cell above its left end) within the block's height is not a second block.
  std::vector<bool> bits = [&] {
    std::vector<bool> b;
    for (unsigned char c : empty)
      for (int k = 7; k >= 0; --k) b.push_back((c >> k) & 1);
    b.resize(kRowBlockColumns * 10, false);
    b.resize(kRowBlockColumns * 11, true);  // data row 11 all white
    return b;
  }();
  std::string decoy((bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) decoy[i / 8] = static_cast<char>(decoy[i / 8] | (0x80 >> (i % 8)));
  auto found = FindBlocks(panelWith(1.0, {{68, decoy}, {192, empty}}), 1.0);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Top, 68);
  EXPECT_EQ(found[1].Top, 192);
  EXPECT_FALSE(found[0].Err) << "bits after the checksum do not matter";

  // Cell centres outside the image read as 0; so does a broken block, reported with its error.
  Image tiny = panelWith(1.0, {}, 50);
  EXPECT_FALSE(white(tiny, -1, 0));
  EXPECT_FALSE(white(tiny, tiny.width(), 0));
  auto outside = readBits(tiny, 4, 3, 1.0, static_cast<double>(tiny.width()), 0);
  EXPECT_EQ(outside, std::vector<bool>(8, false));
  std::string broken = empty;
  broken[4] ^= 1;
  auto bad = FindBlocks(panelWith(1.0, {{68, broken}}), 1.0);
  ASSERT_EQ(bad.size(), 1u);
  ASSERT_TRUE(bad[0].Err);
  EXPECT_EQ(bad[0].Err->message(), "checksum");
  EXPECT_EQ(bad[0].Format, 0);
  EXPECT_TRUE(bad[0].Payload.empty());

  EXPECT_FALSE(FindHeaderBlock(tiny, 1.0)) << "no start bar, no header";
}

TEST(Blocks, GridFromBlockTops) {
  auto tops = [](std::vector<double> ts) {
    std::vector<Block> b;
    for (double t : ts) b.push_back(Block{t, 0, "", Error(errChecksum)});  // failed frames count too
    return b;
  };
  EXPECT_EQ(GridFromBlocks(tops({68, 458}), 124), (Grid{40, 130, true}));
  EXPECT_FALSE(GridFromBlocks(tops({68, 68 + 3 * 144}), 124));
  EXPECT_FALSE(GridFromBlocks(tops({100}), 124)) << "origin 72 is 32 from 40";
  EXPECT_EQ(GridFromBlocks(tops({70}), 136), (Grid{42, 136, true}));
  EXPECT_FALSE(GridFromBlocks(tops({68, 100}), 124)) << "closer than half a pitch";
  EXPECT_FALSE(GridFromBlocks({}, 124));
}

}  // namespace
}  // namespace qc
