#pragma once
// A clock for tests: time stands still until advanced; a sleep advances it at once. advance()
// moves both clocks; set() moves the wall clock alone, as a user or the network does.

#include <chrono>
#include <mutex>
#include <stop_token>

#include "base/clock.h"

namespace qc {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start) : now_(start) {}
  TimePoint now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  SteadyPoint steadyNow() const override {
    std::lock_guard lock(mu_);
    return steady_;
  }
  bool sleepFor(nanoseconds d, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    advance(d);
    return true;
  }
  void advance(nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  }
  void set(TimePoint t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }

 private:
  mutable std::mutex mu_;  // guards now_, steady_
  TimePoint now_;
  SteadyPoint steady_{std::chrono::hours(1)};
};

}  // namespace qc
