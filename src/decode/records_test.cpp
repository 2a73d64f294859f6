#include "decode/records.h"

#include <gtest/gtest.h>

#include "decode/codec.h"

namespace qc {
namespace {

std::string hex(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(Records, RowPayloadLayoutAndLengthErrors) {
  // ID 7, 2 of 5 members, faction 1, zeros up to and including the member count, four empty texts.
  std::string p = hex({0, 0, 0, 7, 2, 5, 0, 0, 0, 0, 1});
  p.resize(40, '\0');
  p += std::string(4, '\0');
  ASSERT_EQ(p.size(), 44u);
  auto one = DecodePayload(1, p);
  EXPECT_FALSE(one.err);
  EXPECT_EQ(one.value.ID, 7u);
  EXPECT_EQ(one.value.Members, 2);
  EXPECT_EQ(one.value.MaxMembers, 5);
  EXPECT_EQ(one.value.Faction, 1);
  EXPECT_TRUE(one.value.List.empty());
  EXPECT_EQ(one.value.GUID + one.value.Leader + one.value.Activity + one.value.PlaystyleLabel, "");
  auto two = DecodePayload(2, p);
  ASSERT_TRUE(two.err);
  EXPECT_TRUE(is(*two.err, errLength));

  auto extra = DecodePayload(1, p + "trailing bytes");
  EXPECT_FALSE(extra.err) << "bytes after the last field are ignored";

  std::string longText = p.substr(0, 40) + hex({5, 'a', 'b'});
  auto cut = DecodePayload(1, longText);
  ASSERT_TRUE(cut.err);
  EXPECT_EQ(cut.value.GUID, "");

  EXPECT_TRUE(is(*DecodePayload(16, p).err, errFormat));
  EXPECT_TRUE(is(*DecodeHeader(1, p).err, errFormat));
}

TEST(Records, MemberEntriesAndTheirText) {
  std::string base(39, '\0');  // format 1 fields before the member count
  auto fmt1 = DecodePayload(1, base + hex({1, 11, 0x1D}) + std::string(4, '\0'));
  ASSERT_FALSE(fmt1.err);
  ASSERT_EQ(fmt1.value.List.size(), 1u);
  EXPECT_EQ(fmt1.value.List[0], (Member{11, 0, 3, 2, true}));

  auto fmt3 = DecodePayload(3, std::string(2, '\0') + base + hex({1, 4, 1, 2, 6}) + std::string(8, '\0'));
  ASSERT_FALSE(fmt3.err);
  ASSERT_EQ(fmt3.value.List.size(), 1u);
  EXPECT_EQ(fmt3.value.List[0], (Member{4, 258, 0, 3, false}));

  struct Case {
    Member m;
    const char* want;
  } cases[] = {
      {{1, 0, 3, 1, true}, "탱 방어 전사(장)"},
      {{99, 0, 0, 0, false}, "직업?"},
      {{11, 0, 4, 2, false}, "힐 회복 드루이드"},
      {{12, 0, 5, 3, false}, "딜 악마사냥꾼"},
      {{6, 777, 0, 0, true}, "죽음의 기사(장)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.m.String(), c.want);
}

TEST(Records, HeaderFields) {
  std::string p = hex({0, 10, 255, 0, 0, 1, 0, 0x67, 0x5d, 0x5b, 0x80, 0, 2, 0, 9, 0, 99, 0, 11, 1, 3, 0, 2});
  p += hex({4}) + "koKR" + hex({6}) + "11.0.7" + hex({6}) + "아즈" + hex({0}) + "ignored";
  auto h = DecodeHeader(16, p);
  ASSERT_FALSE(h.err);
  EXPECT_EQ(h.value.Version, "0.10.255");
  EXPECT_EQ(h.value.RunID, 256u);
  EXPECT_EQ(h.value.TakenAt, 0x675d5b80u);
  EXPECT_EQ(h.value.Page, 2);
  EXPECT_EQ(h.value.Pages, 9);
  EXPECT_EQ(h.value.Total, 99);
  EXPECT_EQ(h.value.FirstIdx, 11);
  EXPECT_EQ(h.value.Source, 1);
  EXPECT_EQ(h.value.Region, 3);
  EXPECT_EQ(h.value.CategoryID, 2);
  EXPECT_EQ(h.value.Locale, "koKR");
  EXPECT_EQ(h.value.Build, "11.0.7");
  EXPECT_EQ(h.value.Realm, "아즈");
  EXPECT_EQ(h.value.Search, "");

  auto shortOne = DecodeHeader(16, p.substr(0, 5));
  ASSERT_TRUE(shortOne.err);
  EXPECT_TRUE(is(*shortOne.err, errLength));
  EXPECT_EQ(shortOne.value.RunID, 0u) << "reads past the end give zero";
}

}  // namespace
}  // namespace qc
