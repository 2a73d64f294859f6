#include "base/clock.h"

namespace qc {

bool SystemClock::sleepFor(nanoseconds d, std::stop_token stop) {
  std::unique_lock lock(mu_);
  // wait_for with a stop token returns early (true only if the predicate holds) on a stop request.
  cv_.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace qc
