/*
 * Converts between instants, local civil time and two text forms: plain "YYYY-MM-DD HH:MM:SS" and
 * RFC 3339. Zone rules come from localTimeAt, utcOffsetAt and localToUnixSeconds; the RFC 3339
 * parser needs none of them, since its text carries its own offset. Both parsers check the layout,
 * then digits, then calendar ranges, and return nullopt instead of rolling a bad date over into
 * the next month.
 */
#include "base/clock.h"

#include <fmt/format.h>

namespace qc {

std::optional<std::int64_t> parseLocalDateTime(std::string_view s) {
  // The length test comes first, so the fixed indexes here and in field() stay inside the text.
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto field = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
  auto hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*month < 1 || *month > 12) return std::nullopt;
  // February 2024 gets 29 days, February 1900 gets 28.
  int days = kDays[*month - 1] + (*month == 2 && leap ? 1 : 0);
  if (*day < 1 || *day > days || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  return localToUnixSeconds(tm);
}

std::string formatLocalDateTime(std::int64_t unixSeconds) {
  std::tm t = localTimeAt(unixSeconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

std::tm localTime(TimePoint t) {
  // Whole seconds below the instant, also before 1970.
  return localTimeAt(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

// Rounds down as localTime does, so both look up the same second.
long utcOffsetSeconds(TimePoint t) {
  return utcOffsetAt(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

std::string formatRFC3339Local(std::int64_t unixSeconds) {
  std::tm t = localTimeAt(unixSeconds);
  long offset = utcOffsetAt(unixSeconds);
  std::string zone = "Z";
  if (offset != 0) {
    char sign = offset < 0 ? '-' : '+';
    // The sign is taken off before dividing: -12600 gives 3 and 30, hence "-03:30", where a
    // negative remainder would print a second minus.
    long a = offset < 0 ? -offset : offset;
    zone = fmt::format("{}{:02}:{:02}", sign, a / 3600, a % 3600 / 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec, zone);
}

std::string formatRFC3339Local(TimePoint t) {
  // Rounding down keeps the fraction non-negative before 1970: -0.25 s becomes second -1 plus
  // 750000000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::string text = formatRFC3339Local(static_cast<std::int64_t>(secs.time_since_epoch().count()));
  if (nanos == 0) return text;
  // Nine padded digits keep leading zeros; trailing ones are then cut, so 250000000 ends as ".25".
  // The zero case has already returned, so a nonzero digit stops the loop.
  std::string frac = fmt::format(".{:09}", nanos);
  while (frac.back() == '0') frac.pop_back();
  // With a four-digit year, date and time fill 19 characters, so the fraction lands just before
  // the zone.
  return text.insert(19, frac);
}

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: -1 falls in
  // era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; 719468 moves day zero from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<TimePoint> parseRFC3339(std::string_view s) {
  // Checks its own bounds because the offset digits may lie past the end of the text.
  auto digits = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    if (pos + len > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*month < 1 || *month > 12) return std::nullopt;
  if (*day < 1 || *day > kDays[*month - 1] + (*month == 2 && leap ? 1 : 0)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    std::int64_t scale = 100000000;
    // ".25" adds 200000000 and 50000000. After nine digits the scale is 0, so further digits are
    // accepted but add nothing.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The offset is subtracted because local time runs ahead of UTC when it is positive: 09:00+09:00
  // is 00:00 UTC.
  const std::int64_t secs =
      daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 + *hour * 3600 +
      *minute * 60 + *second - offset;
  // Four-digit years can exceed what TimePoint holds; the spare second leaves room for the
  // fraction added below.
  constexpr std::int64_t kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(TimePoint::duration::max()).count() - 1;
  if (secs >= kLimit || secs <= -kLimit) return std::nullopt;
  return TimePoint{} + std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(secs) +
                                                                        std::chrono::nanoseconds(nanos));
}

}  // namespace qc
