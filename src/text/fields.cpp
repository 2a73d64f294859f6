#include "text/fields.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>

#include "base/clock.h"
#include "base/text.h"
#include "text/lines.h"

namespace qc {
namespace {

using Int = std::int64_t;

// The groups of the pattern's leftmost match (index 0 is the whole match), or nothing. A group
// that took no part in the match is empty.
template <int N>
std::optional<std::array<std::string_view, N + 1>> groupsOf(const RE2& re, std::string_view text) {
  std::array<re2::StringPiece, N + 1> sp;
  if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, sp.data(), N + 1)) return std::nullopt;
  std::array<std::string_view, N + 1> out;
  for (int i = 0; i <= N; ++i) out[i] = std::string_view(sp[i].data(), sp[i].size());
  return out;
}

// Replaces every match, again and again, until the text stays the same. Each replacement used
// here removes one period or hyphen, so the loop ends.
void replaceUntilStable(std::string& s, const RE2& re, std::string_view rewrite) {
  while (true) {
    std::string before = s;
    RE2::GlobalReplace(&s, re, rewrite);
    if (s == before) return;
  }
}

std::string ageText(Int n) {
  if (n < 60) return fmt::format("{}초 전", n);
  if (n < 3600) return fmt::format("{}분 전", n / 60);
  return fmt::format("{}시간 {}분 전", n / 3600, n % 3600 / 60);
}

// The local clock time "HH:MM" of the capture time minus n seconds, or nothing when the capture
// time cannot be read or the instant falls outside the range the clock can represent.
std::optional<std::string> clockBefore(std::string_view takenAt, Int n) {
  auto taken = parseLocalDateTime(takenAt);
  if (!taken) return std::nullopt;
  using std::chrono::system_clock;
  const Int hi = std::chrono::duration_cast<std::chrono::seconds>(system_clock::duration::max()).count() - 1;
  const Int lo = -hi;
  // taken lies within years 0 to 9999, so taken - lo cannot overflow; n <= taken - lo keeps
  // taken - n from going below lo.
  if (n > *taken - lo || *taken - n > hi) return std::nullopt;
  std::tm tm = localTime(system_clock::from_time_t(static_cast<std::time_t>(*taken - n)));
  return fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
}

// h × 3600 + v × unit, or nothing when it does not fit.
std::optional<Int> ageSeconds(Int h, Int v, Int unit) {
  constexpr Int kMax = std::numeric_limits<Int>::max();
  if (h > kMax / 3600 || v > kMax / unit) return std::nullopt;
  if (h * 3600 > kMax - v * unit) return std::nullopt;
  return h * 3600 + v * unit;
}

}  // namespace

std::optional<std::int64_t> readDecimal(std::string_view digits) {
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> firstInt(const RE2& pattern, std::string_view text) {
  auto g = groupsOf<1>(pattern, text);
  if (!g) return std::nullopt;
  return readDecimal((*g)[1]);
}

std::string NormalizeSeparators(std::string_view text) {
  static const RE2 dots(R"(\s*[・•·]\s*)");
  static const RE2 beforeCount(R"((\d)\s*[.\-](\s*\d+/))");
  static const RE2 betweenWords(R"((\S)\s*[.\-]\s+(\S))");
  static const RE2 spaceRun(R"(\s{2,})");
  std::string s(text);
  RE2::GlobalReplace(&s, dots, " · ");
  replaceUntilStable(s, beforeCount, R"(\1 · \2)");
  replaceUntilStable(s, betweenWords, R"(\1 · \2)");
  RE2::GlobalReplace(&s, spaceRun, " ");
  return std::string(trimSpace(s));
}

std::string NormalizeRoles(std::string_view text) {
  static const RE2 role(R"(\s*[·・•.\-]?\s*(탱|힐|딜)\s*(\d+)\s*/\s*(\d+))");
  static const RE2 leading(R"(^\s*·\s*)");
  std::string s(text);
  RE2::GlobalReplace(&s, role, R"( · \1 \2/\3)");
  RE2::Replace(&s, leading, "");
  return std::string(trimSpace(s));
}

Meta ReadMeta(const std::vector<std::string>& lines) {
  static const RE2 countsThenID(R"((\d+)\s*/\s*(\d+)\s*명[^|]*?ID\s*(\d+))");
  static const RE2 idThenCounts(R"(ID\s*(\d+)\s*[·・.\-]\s*(\d+)\s*/\s*(\d+)\s*명)");
  static const RE2 idIntoSlash(R"(ID\s*\d+\s*/)");
  static const RE2 idAlone(R"(ID\s*(\d+))");
  static const RE2 counts(R"((\d+)\s*/\s*(\d+)\s*명)");
  static const RE2 activity(R"(\((\d+)\)(\s*외\s*\d+)?\s*$)");
  static const RE2 faction(R"((호드|얼라))");
  static const RE2 reqIlvl(R"(템렙\s*(\d+)\s*\+)");
  static const RE2 leaderScore(R"(파장\s*점수\s*(\d+))");
  static const RE2 bestRun(R"(이\s*던전\s*\+\s*(\d+))");
  static const RE2 guid(R"((Party-[0-9A-Za-z-]+))");

  std::string all;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) all += " | ";
    all += lines[i];
  }

  Meta m;
  if (auto g = groupsOf<3>(countsThenID, all)) {
    m.Members = readDecimal((*g)[1]);
    m.MaxMembers = readDecimal((*g)[2]);
    m.ID = readDecimal((*g)[3]);
  } else if (auto g = groupsOf<3>(idThenCounts, all)) {
    m.ID = readDecimal((*g)[1]);
    m.Members = readDecimal((*g)[2]);
    m.MaxMembers = readDecimal((*g)[3]);
  } else if (RE2::PartialMatch(all, idIntoSlash)) {
    // "ID 777/5명": the ID ran into the counts, so neither can be told apart.
  } else {
    m.ID = firstInt(idAlone, all);
    if (auto g = groupsOf<2>(counts, all)) {
      m.Members = readDecimal((*g)[1]);
      m.MaxMembers = readDecimal((*g)[2]);
    }
  }

  for (const std::string& l : lines) {
    if (auto g = groupsOf<2>(activity, l)) {
      m.Activity = l;
      m.ActivityID = readDecimal((*g)[1]);
      break;
    }
  }

  if (auto g = groupsOf<1>(faction, all)) m.Faction = std::string((*g)[1]);
  m.ReqIlvl = firstInt(reqIlvl, all);
  m.LeaderScore = firstInt(leaderScore, all);
  m.BestRun = firstInt(bestRun, all);
  if (auto g = groupsOf<1>(guid, all)) m.GUID = std::string((*g)[1]);
  return m;
}

ListedAge ReadListed(std::string_view text, std::string_view takenAt) {
  static const RE2 clockRun(R"((\d{1,2}:\d{2})\s*[.·・,]?\s*(\d))");
  static const RE2 ignored(R"([\s,.])");
  static const RE2 digitsOnly(R"(^\d+$)");
  static const RE2 age(R"((?:(\d+)\s*시간\s*)?(\d+)\s*(초|분)\s*전)");

  // A clock time the OCR ran into the age ("12:34.5분 전") is set apart from it.
  std::string work(text);
  if (auto g = groupsOf<2>(clockRun, text)) {
    std::size_t matchStart = (*g)[0].data() - text.data();
    std::size_t ageStart = (*g)[2].data() - text.data();
    work = std::string(text.substr(0, matchStart));
    work += (*g)[1];
    work += kSeparator;
    work += text.substr(ageStart);
  }

  std::string bare = work;
  RE2::GlobalReplace(&bare, ignored, "");
  if (RE2::PartialMatch(bare, digitsOnly)) {
    auto n = readDecimal(bare);
    if (!n) return {work, std::nullopt};
    std::string display = ageText(*n);
    if (auto clock = clockBefore(takenAt, *n)) display = *clock + std::string(kSeparator) + display;
    return {display, n};
  }

  if (auto g = groupsOf<3>(age, work)) {
    auto h = (*g)[1].empty() ? std::optional<Int>(0) : readDecimal((*g)[1]);
    auto v = readDecimal((*g)[2]);
    if (!h || !v) return {work, std::nullopt};
    return {work, ageSeconds(*h, *v, (*g)[3] == "분" ? 60 : 1)};
  }
  return {work, std::nullopt};
}

}  // namespace qc
