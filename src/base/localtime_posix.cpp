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

}  // namespace qc
