#pragma once
// Waiting in a test for what another thread makes true.

#include <chrono>
#include <thread>

namespace qc::testing {

// Polls from the test's thread until `done` holds; false after 20 s (a hang, not a slow machine).
template <class F>
bool eventually(F done) {
  using namespace std::chrono_literals;
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

}  // namespace qc::testing
