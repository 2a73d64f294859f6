/*
 * Checks the readers of row texts against tables of inputs and expected results. Most tests run
 * one table through one function and stream the case's input or name into the failure message;
 * EXPECT lets the remaining cases run after a mismatch. The ReadListed tests also depend on the
 * process's time zone, so they create a ZoneGuard before calling it. Because the guard changes the
 * environment of the whole process, these tests must not run beside other threads that use TZ.
 */
#include "text/fields.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "base/clock.h"

namespace qc {
namespace {

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();

// "1.5" and "v0.7-2" stay whole because a period or hyphen counts as a separator only before white
// space or before a count such as "3/5". In "a - b - c - d" the first pass consumes "b" with "a -
// b", giving "a · b - c · d"; the second pass replaces the hyphen that is left. The leading U+3000
// has to go in the final trim, since RE2's \s matches ASCII white space only.
TEST(NormalizeSeparators, WritesEverySeparatorTheSameWay) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"ID 123・3/5명", "ID 123 · 3/5명"},
      {"ID 123-3/5명", "ID 123 · 3/5명"},
      {"ID 123 .3/5명", "ID 123 · 3/5명"},
      {"ID 123• 3/5명", "ID 123 · 3/5명"},
      {"ID 123·3/5명", "ID 123 · 3/5명"},
      {"호드 - 템렙 600+", "호드 · 템렙 600+"},
      {"a - b - c - d", "a · b · c · d"},  // neighbours share a word: needs more than one pass
      {"끝. 다음", "끝 · 다음"},
      {"1.5", "1.5"},
      {"v0.7-2", "v0.7-2"},
      {"파장  점수\t\t2500", "파장 점수 2500"},
      {"  \u3000양쪽 공백 ", "양쪽 공백"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeSeparators(c.in), c.want) << c.in;
}

// Every count is rewritten with a separator in front, and one at the very start is then removed;
// after "역할" it stays. Text already in the final form comes back unchanged, and "탱 1/" is left
// alone because it lacks the second number.
TEST(NormalizeRoles, WritesEachRoleCountApart) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"탱1/1힐0/1딜 2 / 3", "탱 1/1 · 힐 0/1 · 딜 2/3"},
      {"탱 1/1 · 힐 0/1 · 딜 2/3", "탱 1/1 · 힐 0/1 · 딜 2/3"},
      {"• 탱1/1 -힐 0/1.딜3/3", "탱 1/1 · 힐 0/1 · 딜 3/3"},
      {"역할 탱1/1", "역할 · 탱 1/1"},
      {"모집 중 ", "모집 중"},
      {"탱 1/", "탱 1/"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeRoles(c.in), c.want) << c.in;
}

TEST(FirstInt, ReadsGroupOneWhenItFits) {
  RE2 id(R"(ID\s*(\d+))");
  // Matches "x" without its group taking part, so the group is empty and must read as absent, not
  // as 0.
  RE2 optional(R"((\d+)?x)");
  EXPECT_EQ(firstInt(id, "a ID 12 ID 34"), 12);
  EXPECT_EQ(firstInt(id, "ID 9223372036854775807"), kMaxInt);
  EXPECT_EQ(firstInt(id, "ID 9223372036854775808"), std::nullopt);
  EXPECT_EQ(firstInt(id, "ID 00042"), 42);
  EXPECT_EQ(firstInt(id, "no id"), std::nullopt);
  EXPECT_EQ(firstInt(optional, "x"), std::nullopt);
}

TEST(ReadMeta, FillsEveryFieldFromTheLines) {
  // The lines are joined with " | " before most patterns run, but the activity is sought line by
  // line because its pattern is tied to the line's end.
  Meta m = ReadMeta({"3/5명 · ID 777", "아제로스 쐐기 (1234) 외 2", "호드 · 템렙 600+",
                     "파장 점수 2500 · 이 던전 +12", "Party-3676-0-0A1B2C3D"});
  Meta want;
  want.Members = 3;
  want.MaxMembers = 5;
  want.ID = 777;
  want.Activity = "아제로스 쐐기 (1234) 외 2";
  want.ActivityID = 1234;
  want.Faction = "호드";
  want.ReqIlvl = 600;
  want.LeaderScore = 2500;
  want.BestRun = 12;
  want.GUID = "Party-3676-0-0A1B2C3D";
  // Compares whole structs through Meta's defaulted ==, so a field added to Meta is checked here
  // too.
  EXPECT_EQ(m, want);
  EXPECT_EQ(ReadMeta({}), Meta{});
}

TEST(ReadMeta, CountsAndID) {
  using O = std::optional<std::int64_t>;
  // An empty {} in the table stands for an absent number. For "ID 777/5명" all three must be
  // absent: without its own branch, the counts pattern would report 777 members of 5. Counts and
  // ID on separate lines are picked up by the last branch, as the pattern for both cannot cross
  // the "|" between lines. Each group is converted separately, so an oversized member count leaves
  // the limit 5 and the ID 7 intact.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    O id, members, max;
  } cases[] = {
      {"counts then ID", {"3/5명 · ID 777"}, 777, 3, 5},
      {"ID then counts", {"ID 777 · 3/5명"}, 777, 3, 5},
      {"ID run into the counts sets nothing", {"ID 777/5명"}, {}, {}, {}},
      {"counts then ID does not reach across lines", {"3/5명", "ID 777"}, 777, 3, 5},
      {"ID alone", {"얼라 ID 55"}, 55, {}, {}},
      {"counts alone", {"4 / 5 명"}, {}, 4, 5},
      {"a count too large is absent on its own", {"99999999999999999999/5명 · ID 7"}, 7, {}, 5},
      {"nothing", {"쐐기"}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    Meta m = ReadMeta(c.lines);
    EXPECT_EQ(m.ID, c.id) << c.name;
    EXPECT_EQ(m.Members, c.members) << c.name;
    EXPECT_EQ(m.MaxMembers, c.max) << c.name;
  }
}

TEST(ReadMeta, ActivityIsTheFirstLineEndingInAnID) {
  // The activity is the line exactly as given, trailing spaces included. The line is stored before
  // its number is converted, which is why an oversized ID loses only ActivityID. "외" must be
  // followed by a number, otherwise the parentheses no longer count as ending the line.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string activity;
    std::optional<std::int64_t> id;
  } cases[] = {
      {"plain", {"ID 1", "무한의 여명 (2)  "}, "무한의 여명 (2)  ", 2},
      {"with further items", {"던전 (12)외3"}, "던전 (12)외3", 12},
      {"first of two", {"가 (1)", "나 (2)"}, "가 (1)", 1},
      {"외 without a number", {"(1234) 외"}, "", std::nullopt},
      {"parentheses inside the line", {"(5) 던전"}, "", std::nullopt},
      {"an ID too large keeps the line",
       {"던전 (99999999999999999999)"},
       "던전 (99999999999999999999)",
       std::nullopt},
  };
  for (const auto& c : cases) {
    Meta m = ReadMeta(c.lines);
    EXPECT_EQ(m.Activity, c.activity) << c.name;
    EXPECT_EQ(m.ActivityID, c.id) << c.name;
  }
}

// Sets TZ for the life of the object and restores what was there.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    // A TZ that was unset is removed again rather than set to "", which is a different setting.
    // The tzset call then makes the C library take up the restored zone.
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

class ReadListedIn : public testing::TestWithParam<const char*> {};

// One table serves both zones: the capture time is read and the result written in the same zone,
// so the offset cancels out. For "95" at 12:00:00 the instant is 11:58:25, shown as "11:58", and
// 95 / 60 gives "1분 전". At the upper limit, 2562047788015215 hours and 30 minutes make
// 9223372036854775800 seconds, 7 below the maximum; one more minute no longer fits.
TEST_P(ReadListedIn, AgeTextsAndSeconds) {
  ZoneGuard zone(GetParam());
  struct Case {
    std::string text, takenAt;
    ListedAge want;
  } cases[] = {
      {"5분 전", "2024-05-01 12:00:00", {"5분 전", 300}},
      {"1시간 5분 전", "", {"1시간 5분 전", 3900}},
      {"1시간 30초 전", "", {"1시간 30초 전", 3630}},
      {"30초 전", "", {"30초 전", 30}},
      {"방금", "", {"방금", std::nullopt}},
      {"", "", {"", std::nullopt}},
      {"12:34.5분 전", "", {"12:34 · 5분 전", 300}},
      {"12:34 · 5분 전", "", {"12:34 · 5분 전", 300}},
      {"95", "2024-05-01 12:00:00", {"11:58 · 1분 전", 95}},
      {"95", "", {"1분 전", 95}},
      {"95", "2024-05-01 00:01:00", {"23:59 · 1분 전", 95}},
      {"95", "2024-02-29 12:00:00", {"11:58 · 1분 전", 95}},
      {"0", "", {"0초 전", 0}},
      {"59", "", {"59초 전", 59}},
      {"60", "", {"1분 전", 60}},
      {"3599", "", {"59분 전", 3599}},
      {"3600", "", {"1시간 0분 전", 3600}},
      {"3725", "", {"1시간 2분 전", 3725}},
      {"1,234", "", {"20분 전", 1234}},
      {" 1 2.3 ", "", {"2분 전", 123}},
      // A capture time of another form, or no real date, drops the clock time.
      {"95", "2024-05-01 12:00", {"1분 전", 95}},
      {"95", "2024-05-01T12:00:00", {"1분 전", 95}},
      {"95", "2023-02-29 12:00:00", {"1분 전", 95}},
      {"95", "2024-05-01 24:00:00", {"1분 전", 95}},
      {"95", " 2024-05-01 12:00:00", {"1분 전", 95}},
      // Numbers beyond a signed 64-bit count of seconds give no seconds and keep the text.
      {"99999999999999999999", "2024-05-01 12:00:00", {"99999999999999999999", std::nullopt}},
      {"99 999 999 999 999 999 999", "", {"99 999 999 999 999 999 999", std::nullopt}},
      {"99999999999999999999분 전", "", {"99999999999999999999분 전", std::nullopt}},
      {"99999999999999999999시간 5분 전", "", {"99999999999999999999시간 5분 전", std::nullopt}},
      {"2562047788015216시간 0분 전", "", {"2562047788015216시간 0분 전", std::nullopt}},
      {"2562047788015215시간 30분 전", "", {"2562047788015215시간 30분 전", 9223372036854775800}},
      {"2562047788015215시간 31분 전", "", {"2562047788015215시간 31분 전", std::nullopt}},
      {"153722867280912930분 전", "", {"153722867280912930분 전", 9223372036854775800}},
      {"153722867280912931분 전", "", {"153722867280912931분 전", std::nullopt}},
      // The largest count fits, but its clock time lies beyond any representable instant.
      {"9223372036854775807", "2024-05-01 12:00:00", {"2562047788015215시간 30분 전", kMaxInt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadListed(c.text, c.takenAt), c.want) << c.text << " / " << c.takenAt;
}

// GoogleTest allows no slash in a test name, so "Asia/Seoul" becomes "Seoul". Any further zone
// would get that name too, so extend the function when adding one.
INSTANTIATE_TEST_SUITE_P(Zones, ReadListedIn, testing::Values("Asia/Seoul", "UTC"),
                         [](const auto& info) { return info.param == std::string("UTC") ? "UTC" : "Seoul"; });

TEST(ReadListed, ClockTimeFollowsTheZonesRules) {
  {
    // This guard ends with its block, so TZ is restored before the Seoul guard saves it.
    ZoneGuard zone("UTC");
    EXPECT_EQ(ReadListed("60", "1988-05-08 03:00:30").Text, "02:59 · 1분 전");
  }
  // Seoul moved its clocks from 02:00 to 03:00 on 1988-05-08: one minute before 03:00:30 was 01:59:30.
  ZoneGuard zone("Asia/Seoul");
  // The zone's history comes from the system: Windows keeps none for Seoul, whose clocks there
  // have stood at UTC+9 forever (1988-06-01 00:00 UTC reads 09:00 instead of 10:00).
  if (localTime(std::chrono::system_clock::from_time_t(581126400)).tm_hour != 10) {
    GTEST_SKIP() << "this system's zone data has no summer time for Seoul in 1988";
  }
  // 03:00:30 at UTC+10 is 17:00:30 UTC; a minute earlier, 16:59:30 UTC, is 01:59:30 at UTC+9.
  // Subtracting from the clock digits instead would give 02:59, as in UTC.
  EXPECT_EQ(ReadListed("60", "1988-05-08 03:00:30").Text, "01:59 · 1분 전");
}

}  // namespace
}  // namespace qc
