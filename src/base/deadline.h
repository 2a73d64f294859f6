#pragma once
// A point on the monotonic clock that one task sets and others read without a lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace qc {

// An optional deadline on the monotonic clock, kept in one atomic (nanoseconds since the
// clock's epoch; 0 stands for none, a point no running clock reads).
class AtomicDeadline {
 public:
  void set(SteadyPoint at) {
    ns_.store(std::chrono::duration_cast<nanoseconds>(at.time_since_epoch()).count());
  }
  void clear() { ns_.store(0); }
  std::optional<SteadyPoint> get() const {
    const std::int64_t at = ns_.load();
    if (at == 0) return std::nullopt;
    return SteadyPoint(std::chrono::duration_cast<SteadyPoint::duration>(nanoseconds(at)));
  }
  // A deadline is set and `now` lies before it.
  bool ahead(SteadyPoint now) const {
    const std::int64_t at = ns_.load();
    return at != 0 && std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count() < at;
  }

 private:
  std::atomic<std::int64_t> ns_{0};
};

}  // namespace qc
