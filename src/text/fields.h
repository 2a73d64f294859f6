#pragma once
// Readers for the short texts of one listing row: metadata lines, the listing's age, role counts.
//
// All are pure functions of their arguments. The patterns are compiled once, on first use, and
// shared read-only. A group's digits that do not fit a signed 64-bit integer give an absent value.

#include <re2/re2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qc {

// What the metadata column says about a listing.
struct Meta {
  std::optional<std::int64_t> ID;
  std::optional<std::int64_t> Members;     // members in the group now
  std::optional<std::int64_t> MaxMembers;  // the group's size limit
  std::string Activity;                    // the whole line that names the activity: "... (<id>)"
  std::optional<std::int64_t> ActivityID;  // the number in those parentheses
  std::string Faction;                     // "호드", "얼라" or empty
  std::optional<std::int64_t> ReqIlvl;
  std::optional<std::int64_t> LeaderScore;
  std::optional<std::int64_t> BestRun;  // the number after the plus sign of «이 던전 +N»
  std::string GUID;                     // "Party-…", empty when not read
  bool operator==(const Meta&) const = default;
};

// The display separator: a space, a middle dot (U+00B7), a space.
inline constexpr std::string_view kSeparator = " · ";

// Writes every separator the OCR may have read (middle dots, bullets, a period or hyphen between
// words or before a count) as " · ", collapses runs of white space and trims the text.
std::string NormalizeSeparators(std::string_view text);

// Writes each role count as "<role> <n>/<m>", separated by " · ": «탱1/1힐0/1» → «탱 1/1 · 힐 0/1».
std::string NormalizeRoles(std::string_view text);

// Decimal digits as a signed 64-bit integer; absent when empty, not all digits, or too large.
std::optional<std::int64_t> readDecimal(std::string_view digits);

// Group 1 of the pattern's leftmost match in `text`, read as a decimal integer; absent when
// nothing matches, the group took no part, or its digits do not fit.
std::optional<std::int64_t> firstInt(const RE2& pattern, std::string_view text);

// Fills a Meta from the metadata lines (already passed through NormalizeSeparators). Fields
// that no line names stay empty or absent.
Meta ReadMeta(const std::vector<std::string>& lines);

// What ReadListed makes of an age.
struct ListedAge {
  std::string Text;                     // the display text
  std::optional<std::int64_t> Seconds;  // the age in seconds, when it could be read
  bool operator==(const ListedAge&) const = default;
};

// Reads the listing's age. A bare number of seconds (white space, commas and periods ignored)
// becomes «N초 전», «M분 전» or «H시간 M분 전», preceded by the local clock time of the capture
// minus that age («HH:MM · ») when `takenAt` is a local time "YYYY-MM-DD HH:MM:SS". Otherwise the
// text is kept (with a clock time run into the age set apart by " · ") and its seconds are read
// from «[H시간] N분 전» or «[H시간] N초 전». Numbers too large for a signed 64-bit count of seconds
// give no seconds and leave the text as it is.
ListedAge ReadListed(std::string_view text, std::string_view takenAt);

}  // namespace qc
