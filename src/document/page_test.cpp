#include "document/page.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/files.h"

namespace qc {
namespace {

class TimeZone {
 public:
  explicit TimeZone(const char* tz) { ::setenv("TZ", tz, 1), ::tzset(); }
  ~TimeZone() { ::unsetenv("TZ"), ::tzset(); }
};

std::string golden(const std::string& name, const std::string& takenAt) {
  std::string text = *readFile(std::string(QC_TESTDATA) + "/" + name, 1 << 20);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  text.replace(text.find("@TAKEN_AT@"), 10, takenAt);
  return text;
}

Member member(std::int64_t cls, std::int64_t specID, std::int64_t spec, std::int64_t role, bool leader) {
  return Member{cls, specID, spec, role, leader};
}

Snapshot withHeader() {
  Snapshot s;
  s.Version = "0.7.2", s.Supported = true, s.Page = 2, s.Pages = 5, s.Total = 87, s.FirstIndex = 11;
  s.TakenAt = "2024-05-02 06:03:44", s.TakenAtUnix = 1714597424, s.HeaderStatus = "ok";
  s.Header = Header{"0.7.2", 42, 1714597424, 2, 5, 87, 11, 1, 3, 2, "koKR", "11.0.7", "아즈샤라", "쐐기 <급구> & 즐겜"};

  Row r1;
  r1.Slot = 1, r1.Index = 11, r1.Title = "쐐기 +12 가실 분", r1.ConfTitle = 0.93, r1.Leader = "탱커왕";
  r1.ConfLeader = 0.88, r1.ListedSeconds = 95, r1.DataStatus = "ok";
  Data d1;
  d1.Index = 11, d1.ID = 4242, d1.Members = 4, d1.MaxMembers = 255, d1.ActivityID = 1284, d1.Flags = 13;
  d1.Faction = 1, d1.ReqIlvl = 610, d1.Playstyle = 3, d1.Age = 95, d1.Roles = {1, 255, 3, 0, 0, 0};
  d1.List = {member(1, 0, 3, 1, true), member(11, 0, 4, 2, false), member(11, 0, 4, 2, false),
             member(12, 0, 1, 3, false)};
  d1.GUID = "Party-3-ABCDEF", d1.Leader = "탱커왕", d1.Activity = "보랏빛 요새";
  r1.Data = d1;

  Row r2;
  r2.Slot = 2, r2.Index = 12, r2.Title = "같이 가요", r2.ConfTitle = 0.5, r2.Comment = "<초보> 환영 & 즐겜";
  r2.ConfComm = 0.000000125, r2.Leader = "OCR리더", r2.ListedSeconds = 300, r2.DataStatus = "ok";
  Data d2;
  d2.Index = 12, d2.ID = 4343, d2.Members = 2, d2.MaxMembers = 5, d2.ActivityID = 1284, d2.ExtraActivities = 2;
  d2.Flags = 2, d2.Faction = 0, d2.Age = 0xFFFFFFFF, d2.Roles = {255, 255, 255, 1, 1, 1};
  d2.List = {member(1, 73, 0, 1, false), member(1, 73, 0, 1, false), member(1, 73, 0, 1, true)};
  d2.Activity = "다른 이름";
  r2.Data = d2;

  Row r3;
  r3.Slot = 3, r3.DataStatus = "checksum", r3.ActivityID = 977, r3.Activity = "아제로스 쐐기 (977)";
  r3.MaxMembers = 5, r3.ReqIlvl = 600, r3.GUID = "Party-9-XYZ";
  s.Rows = {r1, r2, r3};
  return s;
}

Snapshot textOnly() {
  Snapshot s;
  s.Version = "0.6.1", s.Supported = true, s.Pages = 3, s.Total = 0, s.TakenAt = "2024-05-01 21:03:44";
  Row r;
  r.Slot = 2, r.Index = 22, r.Title = "파티", r.ConfTitle = 0.875, r.Leader = "가나다", r.ConfLeader = 0.6;
  r.ID = 777, r.Members = 3, r.MaxMembers = 5, r.Activity = "아제로스 쐐기 (1234) 외 2", r.ActivityID = 1234;
  r.Faction = "호드", r.ListedSeconds = 300;
  s.Rows = {r};
  return s;
}

TEST(Page, GoldenDocumentsInEachTimeZone) {
  struct Case {
    const char* tz;
    const char* withHeader;
    const char* textOnly;
  } cases[] = {
      {"Asia/Seoul", "2024-05-02T06:03:44+09:00", "2024-05-01T21:03:44+09:00"},
      {"UTC", "2024-05-01T21:03:44Z", "2024-05-01T21:03:44Z"},
  };
  for (const auto& c : cases) {
    TimeZone zone(c.tz);
    auto a = MarshalPage(BuildPage("WoWScrnShot_050224_060344.png", "PNGDATA", withHeader()));
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, golden("page_with_header.json", c.withHeader)) << c.tz;
    auto b = MarshalPage(BuildPage("shot.png", "PNGDATA", textOnly()));
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, golden("page_text_only.json", c.textOnly)) << c.tz;
    EXPECT_NE(b->back(), '\n');
  }
}

TEST(Page, EdgeCases) {
  TimeZone zone("UTC");
  // No rows, no header, a broken header block: the smallest document.
  Snapshot empty;
  empty.HeaderStatus = "checksum";
  EXPECT_EQ(*MarshalPage(BuildPage("x.png", "x", empty)),
            R"({"schema":"quillmaren.lfg-snapshot/1","client":{"companion":"0.11.4","os":"windows"},)"
            R"("capture":{"headerStatus":"checksum"},"image":{"file":"x.png","sha256":)"
            R"("2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"},"listings":[]})");

  Snapshot s;
  s.Header = Header{};
  s.Header->TakenAt = 86400, s.Header->RunID = 42, s.Header->Source = 2;
  s.TakenAtUnix = 86400;
  PageJSON p = BuildPage("x.png", "", s);
  EXPECT_EQ(p.capture.snapshotId, "86400-42");
  EXPECT_EQ(p.capture.source, "api");
  EXPECT_EQ(p.capture.takenAt, "1970-01-02T00:00:00Z");
  EXPECT_FALSE(p.capture.search) << "no category and no search text";

  Snapshot unreadable;
  unreadable.TakenAt = "2024-13-01 00:00:00";
  EXPECT_EQ(BuildPage("x.png", "", unreadable).capture.takenAt, "");

  // First index from the first row that has one.
  Snapshot rows;
  Row a, b;
  a.Slot = 1, b.Slot = 3, b.Index = 27;
  rows.Rows = {a, b};
  EXPECT_EQ(BuildPage("x.png", "", rows).capture.firstIndex, 25);

  // Roles and flags.
  auto listing = [](Data d) {
    Row r;
    r.Slot = 1, r.Data = d;
    Snapshot one;
    one.Rows = {r};
    return BuildPage("x.png", "", one).listings.at(0);
  };
  Data d;
  d.Age = 0xFFFFFFFF, d.Roles = {255, 255, 255, 0, 0, 0}, d.Flags = 2 | 64;
  EXPECT_FALSE(listing(d).roles);
  EXPECT_TRUE(listing(d).flags.empty());
  d.Roles = {0, 0, 0, 255, 255, 255};
  EXPECT_EQ(listing(d).roles, (std::array<std::int64_t, 3>{0, 0, 0})) << "present even when all zero";
  d.Flags = 1 | 16 | 32;
  EXPECT_EQ(listing(d).flags, (std::vector<std::string>{"autoAccept", "delisted", "censored"}));
}

TEST(Page, MembersAreGrouped) {
  struct Case {
    std::vector<Member> in;
    std::vector<std::vector<std::int64_t>> want;
  } cases[] = {
      {{}, {}},
      {{member(1, 0, 1, 1, true), member(5, 0, 2, 2, false), member(5, 0, 2, 2, false), member(8, 0, 3, 3, false)},
       {{1, 1, 1, 1, 1}, {5, 2, 2, 2}, {8, 3, 3, 1}}},
      {{member(5, 0, 2, 2, false), member(5, 0, 2, 2, true)}, {{5, 2, 2, 1}, {5, 2, 2, 1, 1}}},
      {{member(7, 264, 0, 2, false), member(7, 0, 3, 2, false), member(7, 264, 0, 2, false)},
       {{7, 264, 2, 2}, {7, 3, 2, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(groupMembers(c.in), c.want);
}

TEST(Page, NumbersAndTextsAreWrittenExactly) {
  auto comment = [](std::optional<double> conf, std::string text) {
    PageJSON p;
    ListingJSON l;
    l.slot = 0, l.comment = std::move(text), l.commentConf = conf;
    p.listings = {l};
    auto out = MarshalPage(p);
    if (!out) return std::string("error");
    auto at = out->find("\"listings\":[");
    return out->substr(at + 12, out->size() - at - 14);
  };
  struct Case {
    std::optional<double> conf;
    std::string text;
    const char* want;
  } cases[] = {
      {0.9900000095367432, "a", R"({"slot":0,"comment":"a","commentConf":0.9900000095367432})"},
      {0.1, "<b>&", R"({"slot":0,"comment":"<b>&","commentConf":0.1})"},
      {1e-7, "줄\n바꿈\t\"인용\"\\", R"({"slot":0,"comment":"줄\n바꿈\t\"인용\"\\","commentConf":1e-7})"},
      {0.000001, "\x01", R"({"slot":0,"comment":"\u0001","commentConf":0.000001})"},
      {1.0, "bad\xff", R"({"slot":0,"comment":"bad\ufffd","commentConf":1})"},
      {0.0, "", R"({"slot":0,"commentConf":0})"},
      {std::nullopt, "", R"({"slot":0})"},
      {std::numeric_limits<double>::infinity(), "", "error"},
      {1e21, "a", R"({"slot":0,"comment":"a","commentConf":1000000000000000000000})"},
      {-1.5e22, "a", R"({"slot":0,"comment":"a","commentConf":-15000000000000000000000})"},
  };
  for (const auto& c : cases) EXPECT_EQ(comment(c.conf, c.text), c.want) << c.want;
  // The largest double still has a page: 309 plain digits.
  const std::string largest = comment(std::numeric_limits<double>::max(), "a");
  EXPECT_EQ(largest.substr(largest.find("Conf\":")).find('e'), std::string::npos);
  EXPECT_EQ(largest.size(), std::string(R"({"slot":0,"comment":"a","commentConf":})").size() + 309);
}

}  // namespace
}  // namespace qc
