#include "text/snapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "decode/layout.h"
#include "payloads.h"
#include "shotgen.h"
#include "text/dump.h"
#include "text/grid.h"

namespace qc {
namespace {

// A word as the test lays it out, in layout units.
struct W {
  std::string text;
  double cx, cy;
  double conf = 0.9;
  bool space = true;
};

// The OCR pages that would describe these words on the panel enlarged by `ocrScale`: each word's
// box 8 units wide and 12 high around its centre.
std::vector<VisionPage> pagesOf(const std::vector<W>& ws, double ocrScale) {
  VisionPage page;
  for (const W& w : ws) {
    const double x0 = (w.cx - 4) * ocrScale, x1 = (w.cx + 4) * ocrScale;
    const double y0 = (w.cy - 6) * ocrScale, y1 = (w.cy + 6) * ocrScale;
    page.Words.push_back(Word{w.text, w.space, (x0 + x1) / 2, (y0 + y1) / 2, y1 - y0, w.conf});
  }
  return {page};
}

class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    if (old) old_ = old;
    had_ = old != nullptr;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    had_ ? ::setenv("TZ", old_.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// Words spelling `text` token by token on one line at depth `cy`.
std::vector<W> lineOf(const std::string& text, double x, double cy) {
  std::vector<W> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t sp = text.find(' ', pos);
    std::string tok = text.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
    if (!tok.empty()) out.push_back(W{tok, x, cy}), x += 12;
    pos = sp == std::string::npos ? text.size() : sp + 1;
  }
  return out;
}

Block headerBlock(const Header& h) {
  return Block{kHeaderTop, kHeaderFormat, shotgen::encodeHeader(h), std::nullopt};
}

TEST(Snapshot, HeaderTexts) {
  auto words = lineOf("SNAPSHOT V0.7.2 · 페이지 2 / 5 · 결과 87 · #21 – #40 · 2024-05-01 21:03:44", 100, 20);
  Snapshot s = ParseSnapshot(pagesOf(words, 2), {}, std::nullopt, 2);
  EXPECT_EQ(s.Version, "0.7.2");
  EXPECT_TRUE(s.Supported);
  EXPECT_EQ(s.Page, 2);
  EXPECT_EQ(s.Pages, 5);
  EXPECT_EQ(s.Total, 87);
  EXPECT_EQ(s.FirstIndex, 21);
  EXPECT_EQ(s.TakenAt, "2024-05-01 21:03:44");
  EXPECT_EQ(s.HeaderStatus, "none");
  EXPECT_TRUE(s.Rows.empty());

  EXPECT_EQ(ParseSnapshot(pagesOf(lineOf("#21~40", 100, 20), 2), {}, std::nullopt, 2).FirstIndex, 21);
  auto huge = ParseSnapshot(pagesOf(lineOf("페이지 99999999999999999999 / 3", 100, 20), 2), {}, std::nullopt, 2);
  EXPECT_FALSE(huge.Page) << "digits that do not fit";
  EXPECT_EQ(huge.Pages, 3);

  Snapshot empty = ParseSnapshot({}, {}, std::nullopt, 2);
  EXPECT_EQ(empty.Version, "");
  EXPECT_FALSE(empty.Supported);
  EXPECT_EQ(empty.Grid, (Grid{40, 136, false}));
  EXPECT_TRUE(empty.Rows.empty());
}

TEST(Snapshot, SupportedVersions) {
  struct Case {
    const char* v;
    bool want;
  } cases[] = {{"0.6.3", true}, {"0.7", true},    {"0.4", true},     {"0.70.1", false},
               {"0.3.9", false}, {"0.10.1", false}, {"", false},     {"0.7.", true}};
  for (const auto& c : cases) EXPECT_EQ(Supported(c.v), c.want) << c.v;
}

TEST(Snapshot, HeaderBlockDecidesTheLayout) {
  auto words = lineOf("Snapshot v0.7.2", 100, 20);
  Header h;
  h.Version = "0.5.1";
  Snapshot s = ParseSnapshot(pagesOf(words, 2), {}, headerBlock(h), 2);
  EXPECT_EQ(s.Version, "0.5.1");
  EXPECT_TRUE(s.Supported);
  EXPECT_EQ(s.Grid.Pitch, 124);
  EXPECT_EQ(s.HeaderStatus, "ok");

  Block broken = headerBlock(h);
  broken.Err = Error(errChecksum);
  Snapshot b = ParseSnapshot(pagesOf(words, 2), {}, broken, 2);
  EXPECT_EQ(b.Version, "0.7.2");
  EXPECT_EQ(b.Grid.Pitch, 136);
  EXPECT_EQ(b.HeaderStatus, "checksum");
  EXPECT_FALSE(b.Header);
}

TEST(Snapshot, SlotsRowsAndMetadata) {
  const double P = 136;  // no version: the newer layout
  auto top = [&](int slot) { return 40 + (slot - 1) * P; };
  std::vector<W> words;
  // Slot 1: row number run into the metadata, a title on two lines.
  for (auto& w : lineOf("#12 3/5명 · ID 777", 20, top(1) + 16)) words.push_back(w);
  for (auto& w : lineOf("아제로스 쐐기 (1234) 외 2", 20, top(1) + 40)) words.push_back(w);
  words.push_back(W{"파티", 400, top(1) + 10, 0.9});
  words.push_back(W{"구합니다", 400, top(1) + 28, 0.8});
  // Slot 2: only bottom-line words: no row.
  words.push_back(W{"가나다", 400, top(2) + 120});
  words.push_back(W{"5분", 800, top(2) + 120});
  // Slot 3: a bare "#", and a title of two lines that do not join.
  words.push_back(W{"#", 20, top(3) + 16});
  words.push_back(W{"M+", 400, top(3) + 10});
  words.push_back(W{"10단", 400, top(3) + 28});
  // Slot 4: metadata lines without a row number.
  for (auto& w : lineOf("ID 777", 20, top(4) + 16)) words.push_back(w);
  for (auto& w : lineOf("3/5명", 20, top(4) + 40)) words.push_back(w);

  Data d5;
  d5.ID = 55, d5.Members = 255, d5.MaxMembers = 255, d5.Age = 0xFFFFFFFF, d5.Faction = 2;
  Data d6 = d5;
  d6.ID = 66;
  const std::string p5 = shotgen::encodePayload(d5, 2), p6 = shotgen::encodePayload(d6, 2);
  // Blocks at tops that place them in slots 5 (twice: the later wins) and 6; too far apart to
  // give a grid, so the default grid stands.
  std::vector<Block> blocks = {{top(5) + 28, 2, p5, std::nullopt}, {top(5) + 28.4, 2, p6, std::nullopt}};
  Snapshot s = ParseSnapshot(pagesOf(words, 2.5), blocks, std::nullopt, 2.5);
  ASSERT_EQ(s.Grid, (Grid{40, 136, false}));
  ASSERT_EQ(s.Rows.size(), 4u);

  EXPECT_EQ(s.Rows[0].Slot, 1);
  EXPECT_EQ(s.Rows[0].Index, 12);
  EXPECT_EQ(s.Rows[0].MetaText, "3/5명 · ID 777 | 아제로스 쐐기 (1234) 외 2");
  EXPECT_EQ(s.Rows[0].Title, "파티구합니다");
  EXPECT_EQ(s.Rows[0].ConfTitle, 0.85);
  EXPECT_EQ(s.Rows[0].Members, 3);
  EXPECT_EQ(s.Rows[0].ID, 777);
  EXPECT_EQ(s.Rows[0].ActivityID, 1234);
  EXPECT_EQ(s.Rows[0].DataStatus, "none");

  EXPECT_EQ(s.Rows[1].Slot, 3);
  EXPECT_FALSE(s.Rows[1].Index);
  EXPECT_EQ(s.Rows[1].MetaText, "#");
  EXPECT_EQ(s.Rows[1].Title, "M+ 10단");

  EXPECT_EQ(s.Rows[2].Slot, 4);
  EXPECT_EQ(s.Rows[2].MetaText, "ID 777 | 3/5명");
  EXPECT_EQ(s.Rows[2].ID, 777);
  EXPECT_EQ(s.Rows[2].MaxMembers, 5);

  EXPECT_EQ(s.Rows[3].Slot, 5);
  EXPECT_EQ(s.Rows[3].DataStatus, "ok");
  EXPECT_EQ(s.Rows[3].ID, 66) << "the later block of a slot wins";
  EXPECT_EQ(s.Rows[3].Title, "");
  EXPECT_FALSE(s.Rows[3].Members);
  EXPECT_EQ(s.Rows[3].Faction, "");
}

TEST(Snapshot, BlockSlotsRoundHalvesUp) {
  // Origin 40, pitch 136: (136 − 28 − 40) / 136 = 0.5 → slot 2; 135.9 → slot 1.
  Data d;
  d.Age = 0xFFFFFFFF;
  const std::string p = shotgen::encodePayload(d, 1);
  EXPECT_EQ(ParseSnapshot({}, {{136, 1, p, std::nullopt}}, std::nullopt, 2).Rows.at(0).Slot, 2);
  EXPECT_EQ(ParseSnapshot({}, {{135.9, 1, p, std::nullopt}}, std::nullopt, 2).Rows.at(0).Slot, 1);
}

TEST(Snapshot, WordsAboveFortyFallIntoTheFirstRowWhenTheGridStartsHigher) {
  // Row numbers fit origin 26; a word at depth 36 is a header word and also slot 1's title.
  std::vector<W> words = {{"#1", 20, 42}, {"#2", 20, 166}, {"#3", 20, 290}, {"위쪽", 400, 36}};
  auto range = lineOf("#1 – #9", 200, 5);
  words.insert(words.end(), range.begin(), range.end());
  Snapshot s = ParseSnapshot(pagesOf(words, 2), {}, std::nullopt, 2);
  ASSERT_TRUE(s.Grid.Measured);
  EXPECT_NEAR(s.Grid.Origin, 26, 1e-9);
  ASSERT_FALSE(s.Rows.empty());
  EXPECT_EQ(s.Rows[0].Slot, 1);
  EXPECT_EQ(s.Rows[0].Index, 1);
  EXPECT_EQ(s.Rows[0].Title, "위쪽");
}

TEST(Merge, HeaderBlock) {
  Header h;
  h.Version = "0.7.0", h.TakenAt = 1714597424, h.Page = 0, h.Pages = 3, h.Total = 9, h.FirstIdx = 1;
  for (const auto& [tz, want] : {std::pair{"Asia/Seoul", "2024-05-02 06:03:44"}, {"UTC", "2024-05-01 21:03:44"}}) {
    TimeZone zone(tz);
    Snapshot s;
    s.Page = 4, s.TakenAt = "2020-01-01 00:00:00";
    applyHeader(s, headerBlock(h));
    EXPECT_EQ(s.TakenAt, want) << tz;
    EXPECT_EQ(s.TakenAtUnix, 1714597424);
    EXPECT_EQ(s.Page, 0) << "present even when 0";
    EXPECT_EQ(s.HeaderStatus, "ok");
  }
  Header noTime = h;
  noTime.TakenAt = 0, noTime.Version = "0.3.1";
  Snapshot s;
  s.TakenAt = "2020-01-01 00:00:00", s.Version = "0.7.2", s.Supported = true;
  applyHeader(s, headerBlock(noTime));
  EXPECT_EQ(s.TakenAt, "2020-01-01 00:00:00");
  EXPECT_EQ(s.TakenAtUnix, 0);
  EXPECT_EQ(s.Version, "0.3.1") << "the block's version replaces the OCR'd one";
  EXPECT_FALSE(s.Supported);

  Snapshot untouched;
  untouched.Page = 4;
  applyHeader(untouched, Block{4, 0, "", Error(errLength)});
  EXPECT_EQ(untouched.HeaderStatus, "length");
  EXPECT_EQ(untouched.Page, 4);
  EXPECT_FALSE(untouched.Header);
  applyHeader(untouched, Block{4, kHeaderFormat, "\x01", std::nullopt});
  EXPECT_EQ(untouched.HeaderStatus, "payload");
}

TEST(Merge, RowBlock) {
  TimeZone zone("Asia/Seoul");
  Row ocr;
  ocr.Index = 7, ocr.Members = 2, ocr.MaxMembers = 4, ocr.Faction = "얼라", ocr.Leader = "오씨알";
  ocr.Listed = "3분 전", ocr.ListedSeconds = 180, ocr.Title = "제목";

  Data d;
  d.Index = 0, d.ID = 900, d.Members = 255, d.MaxMembers = 5, d.Faction = 2, d.Age = 95, d.Leader = "";
  Row r = ocr;
  applyBlock(r, Block{68, 2, shotgen::encodePayload(d, 2), std::nullopt}, "2024-05-01 12:00:00");
  EXPECT_EQ(r.DataStatus, "ok");
  ASSERT_TRUE(r.Data);
  EXPECT_EQ(r.Index, 7) << "index 0 keeps the #n reading";
  EXPECT_EQ(r.ID, 900);
  EXPECT_EQ(r.Members, 2);
  EXPECT_EQ(r.MaxMembers, 5);
  EXPECT_EQ(r.Faction, "얼라") << "faction 2 is no faction";
  EXPECT_EQ(r.Leader, "오씨알");
  EXPECT_EQ(r.Listed, "11:58 · 1분 전");
  EXPECT_EQ(r.ListedSeconds, 95);
  EXPECT_EQ(r.Title, "제목");

  d.Age = 0xFFFFFFFF, d.Faction = 0, d.Leader = "블록";
  r = ocr;
  applyBlock(r, Block{68, 1, shotgen::encodePayload(d, 1), std::nullopt}, "");
  EXPECT_EQ(r.Listed, "3분 전");
  EXPECT_EQ(r.Faction, "호드");
  EXPECT_EQ(r.Leader, "블록");

  r = ocr;
  applyBlock(r, Block{68, 2, "\x00\x01", std::nullopt}, "");
  EXPECT_EQ(r.DataStatus, "payload");
  EXPECT_FALSE(r.Data);
  r.DataStatus = ocr.DataStatus;
  EXPECT_EQ(r, ocr);
  applyBlock(r, Block{68, 0, "", Error(errFormat)}, "");
  EXPECT_EQ(r.DataStatus, "format");
}

// A whole panel: shotgen draws the blocks, the OCR words are laid out by hand, and the reading
// goes the way of a real screenshot (panel search, crop, block search).
TEST(Snapshot, WholePanel) {
  const double P = 124;  // layout 0.6
  auto top = [&](int slot) { return 40 + (slot - 1) * P; };
  std::vector<W> words = lineOf("QuillmarenSnapshot v0.6.1 · 페이지 2 / 5 · 결과 87 · #11 – #20 · 2024-05-01 21:03:44", 60, 20);
  for (int slot = 1; slot <= 3; ++slot) {
    double t = top(slot);
    for (auto& w : lineOf("#" + std::to_string(10 + slot) + " 3/5명 · ID " + std::to_string(700 + slot), 20, t + 16))
      words.push_back(w);
    for (auto& w : lineOf("아제로스 쐐기 (1234) 외 2", 20, t + 40)) words.push_back(w);
    for (auto& w : lineOf("호드 · 템렙 600+", 20, t + 64)) words.push_back(w);
    words.push_back(W{"파티", 400, t + 15, 0.95});
    words.push_back(W{"구해요", 420, t + 15, 0.85});
    words.push_back(W{"즐겜", 400, t + 60, 0.7});
    words.push_back(W{"리더", 320, t + 100});  // a caption: dropped
    words.push_back(W{"가나다", 400, t + 100, 0.6});
    words.push_back(W{"5분", 800, t + 100});
    words.push_back(W{"전", 812, t + 100});
    words.push_back(W{"탱1/1힐0/1딜2/3", 1000, t + 100});
  }

  Header h;
  h.Version = "0.6.1", h.TakenAt = 1714597424, h.Page = 2, h.Pages = 5, h.Total = 87, h.FirstIdx = 11;
  Data d1;
  d1.Index = 11, d1.ID = 4242, d1.Members = 4, d1.MaxMembers = 5, d1.Faction = 1, d1.Age = 95, d1.Leader = "블록대장";
  d1.List = {{1, 73, 0, 1, true}};  // format 3: specialization by id
  Data d2;
  d2.ID = 4343, d2.Members = 255, d2.MaxMembers = 255, d2.Faction = 7, d2.Age = 0xFFFFFFFF;

  enum Mode { kPresent, kAbsent, kBroken };
  for (const char* tz : {"Asia/Seoul", "UTC"}) {
    TimeZone zone(tz);
    for (double scale : {1.0, 1.25}) {
      for (Mode mode : {kPresent, kAbsent, kBroken}) {
        SCOPED_TRACE(std::string(tz) + " scale " + std::to_string(scale) + " mode " + std::to_string(mode));
        shotgen::PanelSpec panel{.x = 30, .y = 12, .scale = scale, .rowOrigin = 40, .rowPitch = P};
        if (mode != kAbsent) {
          panel.headerFrame = shotgen::frame(16, shotgen::encodeHeader(h));
          if (mode == kBroken) (*panel.headerFrame)[10] ^= 0x20;
        }
        panel.rowFrames = {shotgen::frame(3, shotgen::encodePayload(d1, 3)), shotgen::frame(2, shotgen::encodePayload(d2, 2))};
        panel.heightUnits = 420;
        Image shot = shotgen::drawShot({.width = shotgen::panelWidth(panel) + 100, .height = 600, .panel = panel});
        auto view = FindView(shot);
        ASSERT_TRUE(view);
        auto crop = cropView(shot, *view);
        ASSERT_TRUE(crop);
        const double ocr = view->Scale * 2;
        Snapshot s = ParseSnapshot(pagesOf(words, ocr), FindBlocks(crop->image, view->Scale),
                                   FindHeaderBlock(crop->image, view->Scale), ocr);

        EXPECT_EQ(s.Version, "0.6.1");
        EXPECT_TRUE(s.Supported);
        EXPECT_TRUE(s.Grid.Measured);
        EXPECT_NEAR(s.Grid.Origin, 40, 0.5);
        EXPECT_NEAR(s.Grid.Pitch, 124, 0.5);
        EXPECT_EQ(s.Page, 2);
        EXPECT_EQ(s.Pages, 5);
        EXPECT_EQ(s.Total, 87);
        EXPECT_EQ(s.FirstIndex, 11);
        const bool fromBlock = mode == kPresent;
        EXPECT_EQ(s.HeaderStatus, fromBlock ? "ok" : mode == kAbsent ? "none" : "checksum");
        EXPECT_EQ(s.Header.has_value(), fromBlock);
        EXPECT_EQ(s.TakenAt, fromBlock && std::string(tz) == "Asia/Seoul" ? "2024-05-02 06:03:44" : "2024-05-01 21:03:44");
        EXPECT_EQ(s.TakenAtUnix, fromBlock ? 1714597424 : 0);

        ASSERT_EQ(s.Rows.size(), 3u);
        for (int i = 0; i < 3; ++i) {
          const Row& r = s.Rows[i];
          EXPECT_EQ(r.Slot, i + 1);
          EXPECT_EQ(r.Title, "파티 구해요");
          EXPECT_EQ(r.ConfTitle, 0.9);
          EXPECT_EQ(r.Comment, "즐겜");
          EXPECT_EQ(r.ConfLeader, 0.6);
          EXPECT_EQ(r.Roles, "탱 1/1 · 힐 0/1 · 딜 2/3");
          EXPECT_EQ(r.MetaText, "3/5명 · ID " + std::to_string(701 + i) + " | 아제로스 쐐기 (1234) 외 2 | 호드 · 템렙 600+");
          EXPECT_EQ(r.Activity, "아제로스 쐐기 (1234) 외 2");
          EXPECT_EQ(r.ReqIlvl, 600);
        }
        const Row &r1 = s.Rows[0], &r2 = s.Rows[1], &r3 = s.Rows[2];
        EXPECT_EQ(r1.DataStatus, "ok");
        EXPECT_EQ(r1.ID, 4242);
        EXPECT_EQ(r1.Index, 11);
        EXPECT_EQ(r1.Members, 4);
        EXPECT_EQ(r1.Faction, "얼라");
        EXPECT_EQ(r1.Leader, "블록대장");
        EXPECT_EQ(r1.ListedSeconds, 95);
        EXPECT_EQ(r1.Listed, fromBlock && std::string(tz) == "Asia/Seoul" ? "06:02 · 1분 전" : "21:02 · 1분 전");
        ASSERT_TRUE(r1.Data);
        EXPECT_EQ(r1.Data->List, d1.List);

        EXPECT_EQ(r2.DataStatus, "ok");
        EXPECT_EQ(r2.ID, 4343);
        EXPECT_EQ(r2.Index, 12);
        EXPECT_EQ(r2.Members, 3) << "255 keeps the OCR reading";
        EXPECT_EQ(r2.Faction, "호드");
        EXPECT_EQ(r2.Leader, "가나다");
        EXPECT_EQ(r2.Listed, "5분 전");
        EXPECT_EQ(r2.ListedSeconds, 300);

        EXPECT_EQ(r3.DataStatus, "none");
        EXPECT_EQ(r3.ID, 703);
        EXPECT_FALSE(r3.Data);
      }
    }
  }
}

TEST(Snapshot, DiagnosticForm) {
  Snapshot s;
  auto empty = snapshotJSON(s);
  EXPECT_TRUE(empty["Rows"].is_null());
  EXPECT_TRUE(empty["Page"].is_null());
  EXPECT_TRUE(empty["Header"].is_null());
  EXPECT_EQ(empty["Grid"].dump(), R"({"origin":0.0,"pitch":0.0,"measured":false})");

  Row r;
  r.Slot = 1, r.ID = 5, r.Title = "t";
  r.Data = Data{};
  s.Rows.push_back(r);
  auto j = snapshotJSON(s);
  std::vector<std::string> keys;
  for (auto& [k, v] : j["Rows"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Slot", "Index", "Title", "Comment", "Leader", "Listed", "ListedSeconds",
                                            "Roles", "ID", "Members", "MaxMembers", "Activity", "ActivityID",
                                            "Faction", "ReqIlvl", "LeaderScore", "BestRun", "GUID", "MetaText",
                                            "ConfTitle", "ConfComm", "ConfLeader", "Data", "DataStatus"}));
  EXPECT_EQ(j["Rows"][0]["ID"], 5);
  EXPECT_TRUE(j["Rows"][0]["Index"].is_null());
  EXPECT_TRUE(j["Rows"][0]["Data"]["List"].is_null());
  EXPECT_EQ(j["Rows"][0]["Data"]["Roles"].dump(), "[0,0,0,0,0,0]");

  // Texts decoded from pixels may be any bytes: they are written, never a failure.
  s.Rows[0].Leader = "a\xff\xfe" "b";
  EXPECT_NE(writeJSON(snapshotJSON(s), 2).find("\"Leader\": \"a\ufffd\ufffdb\""), std::string::npos);
}

}  // namespace
}  // namespace qc
