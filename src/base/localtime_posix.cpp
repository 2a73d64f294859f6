#include <time.h>

#include "base/clock.h"

namespace qc {

std::tm localTimeAt(std::int64_t unixSeconds) {
  std::time_t secs = static_cast<std::time_t>(unixSeconds);
  std::tm out{};
  tzset();
  localtime_r(&secs, &out);
  return out;
}

long utcOffsetAt(std::int64_t unixSeconds) { return localTimeAt(unixSeconds).tm_gmtoff; }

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
