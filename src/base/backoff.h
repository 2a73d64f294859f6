#pragma once
// Back-off schedules: how long to wait after each failure in a row.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

namespace qc {

// The waits after the 1st, 2nd, ... failure in a row; every failure past the table's end waits
// its last entry.
template <std::size_t N>
struct BackoffTable {
  static_assert(N > 0);
  std::array<std::chrono::seconds, N> waits;

  // The wait after the n-th failure in a row (n counted from 1; 0 counts as 1).
  constexpr std::chrono::seconds after(std::size_t n) const {
    return waits[std::clamp<std::size_t>(n, 1, N) - 1];
  }
  // The number of failures that have a wait of their own.
  static constexpr std::size_t size() { return N; }
  constexpr std::chrono::seconds operator[](std::size_t i) const { return waits[i]; }
};

}  // namespace qc
