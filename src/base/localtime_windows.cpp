#include <time.h>

#include "base/clock.h"

namespace qc {

std::tm localTimeAt(std::int64_t secs) {
  std::tm out{};
  _tzset();
  __time64_t s64 = secs;
  if (_localtime64_s(&out, &s64) != 0) {
    // Before 1970 in a zone east of UTC, or beyond the year 3000: the C library gives up; UTC
    // is the nearest honest answer.
    _gmtime64_s(&out, &s64);
  }
  return out;
}

long utcOffsetAt(std::int64_t secs) {
  std::tm local = localTimeAt(secs);
  // The local fields read back as if they were UTC, minus the instant itself.
  __time64_t asUtc = _mkgmtime64(&local);
  if (asUtc == -1) return 0;
  return static_cast<long>(asUtc - secs);
}

}  // namespace qc
