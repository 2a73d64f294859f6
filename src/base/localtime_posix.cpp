#include <time.h>

#include "base/clock.h"

namespace qc {

std::tm localTime(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // to_time_t truncates toward zero; keep whole seconds below the instant for times before 1970.
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;
  std::tm out{};
  tzset();
  localtime_r(&secs, &out);
  return out;
}

long utcOffsetSeconds(TimePoint t) { return localTime(t).tm_gmtoff; }

std::optional<std::int64_t> localToUnixSeconds(const std::tm& local) {
  std::tm tm = local;
  tm.tm_isdst = -1;  // let the zone's rules decide
  tzset();
  std::time_t t = std::mktime(&tm);
  // -1 is also 1969-12-31 23:59:59 UTC; a capture time never is, so it is read as a failure.
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace qc
