#include "text/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qc {
namespace {

Word w(std::string text, double cx, double cy, double height = 6, bool space = false,
       std::optional<double> conf = std::nullopt) {
  return Word{std::move(text), space, cx, cy, height, conf};
}

using Lines = std::vector<std::string>;

TEST(Assemble, GroupsWordsIntoLines) {
  struct Case {
    const char* name;
    std::vector<Word> words;
    Lines want;
  } cases[] = {
      {"within 4 of the line", {w("a", 0, 100), w("b", 10, 103.9)}, {"ab"}},
      {"beyond 4 of the line", {w("a", 0, 100), w("b", 10, 104.1)}, {"a", "b"}},
      {"tall words reach half the smaller height", {w("a", 0, 100, 20), w("b", 10, 110, 30)}, {"ab"}},
      {"just past half the smaller height", {w("a", 0, 100, 20), w("b", 10, 110.1, 30)}, {"a", "b"}},
      {"the line keeps the centre of its first word",
       {w("a", 0, 10, 2), w("b", 0, 13, 2), w("c", 0, 16, 2)},
       {"ab", "c"}},
      {"lines top to bottom whatever the input order", {w("low", 0, 50), w("high", 0, 10)}, {"high", "low"}},
      {"words left to right within a line", {w("c", 30, 10), w("a", 10, 12), w("b", 20, 9)}, {"abc"}},
      {"equal centres keep input order", {w("x", 5, 10), w("y", 5, 10), w("z", 5, 10)}, {"xyz"}},
      {"equal horizontal centres keep vertical order",
       {w("lower", 5, 12), w("upper", 5, 10)},
       {"upperlower"}},
      {"space after a word, none at the end of the line",
       {w("a", 0, 10, 6, true), w("b", 10, 10, 6, true), w("c", 0, 30, 6, true)},
       {"a b", "c"}},
      {"white space trimmed, empty lines dropped",
       {w("\u3000", 0, 10), w("\u00a0x\t", 0, 30, 6, true), w(" ", 10, 30), w(" ", 0, 50, 6, true)},
       {"x"}},
      {"invalid UTF-8 is kept", {w("\xff", 0, 10)}, {"\xff"}},
      {"no words", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(assemble(c.words).lines, c.want) << c.name;

  // Enough words on one line, all at the same horizontal centre, that an unstable sort would
  // reorder them: they stay top to bottom.
  std::vector<Word> column;
  std::string want;
  for (int i = 25; i >= 0; --i)
    column.push_back(w(std::string(1, static_cast<char>('a' + i)), 5, 10 + i * 0.1));
  for (int i = 0; i <= 25; ++i) want += static_cast<char>('a' + i);
  EXPECT_EQ(assemble(column).lines, Lines{want});
}

TEST(Assemble, MeanConfidenceRoundsToTwoDecimals) {
  struct Case {
    const char* name;
    std::vector<Word> words;
    std::optional<double> want;
  } cases[] = {
      {"0.875 rounds up", {w("a", 0, 0, 6, false, 0.875)}, 0.88},
      {"0.125 rounds half away from zero", {w("a", 0, 0, 6, false, 0.125)}, 0.13},
      {"words without confidence are left out of the mean",
       {w("a", 0, 0, 6, false, 0.5), w("b", 0, 0), w("c", 0, 0, 6, false, 1.0)},
       0.75},
      {"words of dropped lines count", {w(" ", 0, 50, 6, false, 0.2), w("a", 0, 0, 6, false, 0.4)}, 0.3},
      {"no confidence at all", {w("a", 0, 0), w("b", 0, 20)}, std::nullopt},
      {"an absurd confidence makes the mean absent", {w("a", 0, 0, 6, false, 1e307)}, std::nullopt},
      {"so does an infinite sum",
       {w("a", 0, 0, 6, false, 1.7e308), w("b", 0, 0, 6, false, 1.7e308)},
       std::nullopt},
      {"a huge but finite mean stays", {w("a", 0, 0, 6, false, 1e300)}, 1e300},
  };
  for (const auto& c : cases) EXPECT_EQ(assemble(c.words).conf, c.want) << c.name;
}

TEST(Joined, SpacesBetweenLinesExceptHangulToHangul) {
  struct Case {
    Lines lines;
    std::string want;
  } cases[] = {
      {{"파티", "모집"}, "파티모집"},
      {{"파티", "2/5"}, "파티 2/5"},
      {{"M+", "모집"}, "M+ 모집"},
      {{"쐐기", "돌", "+12", "구함"}, "쐐기돌 +12 구함"},
      {{"힣", "가"}, "힣가"},                       // U+D7A3 and U+AC00, the ends of the range
      {{"ㄱ", "가"}, "ㄱ 가"},                      // a jamo is not a syllable
      {{"파\xEC\x9E", "모집"}, "파\xEC\x9E 모집"},  // a cut-off character ends the line
      {{"단독"}, "단독"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(assembled{c.lines, std::nullopt}), c.want) << c.want;
}

TEST(StartsHangul, OnlyAValidSyllableFirst) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"", false},
      {"ID 5", false},
      {"탱", true},
      {"\xEA\xB0\x80", true},   // U+AC00
      {"\xED\x9E\xA3", true},   // U+D7A3
      {"\xED\x9E\xA4", false},  // U+D7A4
      {"\xEA\xAF\xBF", false},  // U+ABFF
      {"\xEA\xB0", false},      // cut off
      {"\x80가", false},        // stray continuation byte
      {"\xE0\x80\x80", false},  // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(startsHangul(c.text), c.want) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace qc
