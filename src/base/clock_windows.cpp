#include <algorithm>
#include <thread>

#include "base/clock.h"

namespace qc {

namespace {

// How long a stop request may wait to be seen by a sleeping task.
constexpr auto kStopCheck = std::chrono::milliseconds(50);
// Longer sleeps are cut to this, so that the end time cannot overflow.
constexpr auto kLongestSleep = std::chrono::hours(24 * 365);

}  // namespace

bool SystemClock::sleepFor(nanoseconds d, std::stop_token stop) {
  // No stop callback here. Windows' C++ library (GCC 12, which has no futex to wait on) can lose
  // the wakeup that the callback's destructor waits for while the stop request still runs the
  // callback on its own thread, and the woken task then never returns: stopping the watcher or
  // quitting would hang. The sleep looks at the token every kStopCheck instead.
  const auto end = std::chrono::steady_clock::now() + std::min<nanoseconds>(d, kLongestSleep);
  while (!stop.stop_requested()) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= nanoseconds::zero()) return true;
    std::this_thread::sleep_for(std::min<nanoseconds>(left, kStopCheck));
  }
  return false;
}

}  // namespace qc
