#pragma once
// The system's background priority for the threads that process screenshots and send uploads,
// so that the game's threads always come first. The tray's and the window's loops never call
// this: they stay at normal priority and answer at once.

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace qc {

// Puts the calling thread at the system's background priority: on Linux the SCHED_IDLE policy
// and the idle I/O class, on Windows background processing mode (lower I/O and memory priority),
// the idle thread priority and the efficiency (EcoQoS) mode where the system has it. Threads the
// calling thread starts later inherit it on Linux. An unprivileged Linux thread cannot come back
// from it, so only threads that do nothing but background work call it. False when the system
// refused a part of it; the thread then goes on at the priority it had.
bool enterBackgroundPriority();

// Whether the calling thread runs at the background priority, as the system reports it now.
bool atBackgroundPriority();

// Runs `work` on a thread of its own at background priority and waits for it, so that a thread
// that must stay at normal priority (the tray's event loop) can hand heavy work off and still
// keep its own order of events. An exception from `work` is thrown again here. Where no thread
// can be started, `work` runs on the calling thread at its priority.
template <class Work>
auto runAtBackgroundPriority(Work&& work) -> std::invoke_result_t<Work&> {
  using R = std::invoke_result_t<Work&>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  Slot result{};
  std::exception_ptr error;
  auto run = [&] {
    try {
      if constexpr (std::is_void_v<R>) {
        work();
      } else {
        result.emplace(work());
      }
    } catch (...) {
      error = std::current_exception();
    }
  };
  std::thread worker;
  try {
    worker = std::thread([&] {
      enterBackgroundPriority();
      run();
    });
  } catch (const std::system_error&) {
    run();
  }
  if (worker.joinable()) worker.join();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) return std::move(*result);
}

}  // namespace qc
