// A stand-in for the game beside the companion: threads that each render one frame every 10 ms,
// a frame being a fixed amount of arithmetic that takes a given share of the 10 ms on an idle
// machine. It reports the frame times (from the frame's due time to its end) and the frames
// that ended after the next one was due (missed), so that a run beside the companion can be
// compared with a run alone. scripts/game-bench drives it.
//
//   quillmaren-game-standin --calibrate
//       prints the work units per millisecond of this machine (idle)
//   quillmaren-game-standin --units-per-ms U --load 0.35 [--threads 2] [--seconds S]
//       runs until SIGINT/SIGTERM or S seconds, then prints one line:
//       frames=N median_ms=… p99_ms=… missed_pct=…

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kFramePeriod = 10ms;

std::atomic<bool> stopRequested{false};

// One unit of frame work: a few hundred dependent integer operations over a small buffer that
// stays in the first-level cache, like a game thread's inner loops.
std::uint64_t workUnit(std::uint64_t seed) {
  static thread_local std::uint32_t buffer[1024];
  std::uint64_t x = seed | 1;
  for (int i = 0; i < 256; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    buffer[x & 1023] += static_cast<std::uint32_t>(x);
  }
  return x + buffer[seed & 1023];
}

std::uint64_t work(long units, std::uint64_t seed) {
  for (long i = 0; i < units; ++i) seed = workUnit(seed);
  return seed;
}

double calibrate() {
  // The best of several half-second runs: the idle machine's speed.
  double best = 0;
  std::uint64_t sink = 1;
  for (int round = 0; round < 6; ++round) {
    const auto start = Clock::now();
    long units = 0;
    while (Clock::now() - start < 500ms) {
      sink = work(1000, sink);
      units += 1000;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    best = std::max(best, units / ms);
  }
  if (sink == 42) std::puts("");  // keeps the work from being optimised away
  return best;
}

struct ThreadResult {
  std::vector<double> frameMs;
  long missed = 0;
};

void render(long units, Clock::time_point start, Clock::time_point end, ThreadResult& out) {
  std::uint64_t seed = reinterpret_cast<std::uintptr_t>(&out);
  auto due = start;
  while (!stopRequested.load() && due < end) {
    std::this_thread::sleep_until(due);
    seed = work(units, seed);
    const auto done = Clock::now();
    out.frameMs.push_back(std::chrono::duration<double, std::milli>(done - due).count());
    const auto next = due + kFramePeriod;
    if (done > next) {
      // The frame ran into the next one's time: it and every slot it overran are missed.
      const auto late = (done - due) / kFramePeriod;
      out.missed += static_cast<long>(late);
      due += kFramePeriod * (late + 1);
    } else {
      due = next;
    }
  }
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  double unitsPerMs = 0, load = 0.35, seconds = 600;
  int threads = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::atof(argv[++i]) : 0.0; };
    if (a == "--calibrate") {
      std::printf("%.1f\n", calibrate());
      return 0;
    } else if (a == "--units-per-ms") {
      unitsPerMs = value();
    } else if (a == "--load") {
      load = value();
    } else if (a == "--threads") {
      threads = static_cast<int>(value());
    } else if (a == "--seconds") {
      seconds = value();
    } else {
      std::fprintf(stderr,
                   "usage: quillmaren-game-standin --calibrate | --units-per-ms U [--load L] [--threads N] "
                   "[--seconds S]\n");
      return 2;
    }
  }
  if (unitsPerMs <= 0 || load <= 0 || load >= 1 || threads < 1) {
    std::fprintf(
        stderr, "quillmaren-game-standin: give --units-per-ms from --calibrate and a load between 0 and 1\n");
    return 2;
  }
  std::signal(SIGINT, [](int) { stopRequested.store(true); });
  std::signal(SIGTERM, [](int) { stopRequested.store(true); });

  const long units = static_cast<long>(unitsPerMs * load * 10.0);
  const auto start = Clock::now() + 20ms;
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<ThreadResult> results(static_cast<size_t>(threads));
  {
    std::vector<std::jthread> pool;
    for (auto& r : results) pool.emplace_back([&, units] { render(units, start, end, r); });
  }
  std::vector<double> all;
  long missed = 0;
  for (auto& r : results) {
    all.insert(all.end(), r.frameMs.begin(), r.frameMs.end());
    missed += r.missed;
  }
  const long slots = static_cast<long>(all.size()) + missed;
  std::vector<double> copy = all;
  std::printf("frames=%zu median_ms=%.2f p99_ms=%.2f missed_pct=%.2f\n", all.size(), percentile(copy, 0.5),
              percentile(all, 0.99),
              slots > 0 ? 100.0 * static_cast<double>(missed) / static_cast<double>(slots) : 0.0);
  return 0;
}
