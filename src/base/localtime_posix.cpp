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

}  // namespace qc
