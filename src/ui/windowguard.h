#pragma once
// The window start guard. Bringing the status window up can end the process before it can
// report anything, so a record is written before each attempt and removed once the page has
// answered (or once the program has decided cleanly to go without a window). A record that
// outlives a run marks an attempt that ended the process; after two of those in a row the
// program runs from the tray alone for 24 hours, tells the user once, and tries again after an
// update or when the user deletes the record.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"

namespace qc {

// The record file's content.
struct windowAttempt {
  std::string Version;  // program version that made the attempts
  long long Failures = 0;  // attempts in a row not cleared, counting the current one
  TimePoint At;  // the last attempt
  bool Notified = false;  // the user has been told about the tray-only fallback
};

inline constexpr int kWindowFailureLimit = 2;
inline constexpr std::chrono::hours kWindowRetryAfter{24};

struct WindowDecision {
  bool tryWindow = false;
  bool tellUser = false;
  std::string message;  // why the window is not tried; empty when it is
};

// The record as written: compact JSON with "version", "failures", "at" (RFC 3339, local offset,
// trimmed fraction) and "notified".
std::string windowAttemptJSON(const windowAttempt& record);

class WindowGuard {
 public:
  WindowGuard(const std::filesystem::path& outputDir, Logger& log);

  // The output folder joined with "webview.attempt".
  std::filesystem::path windowAttemptFile() const { return file_; }

  // Decides whether to try the window now, updating the record.
  WindowDecision beginWindowAttempt(TimePoint now);

  // Writes the record atomically; a failure is logged and otherwise ignored.
  void writeWindowAttempt(const std::filesystem::path& path, const std::string& version, long long failures,
                          TimePoint at, bool notified);

  // Removes the record; true when it is gone (also when there was none).
  bool windowAttemptOK();

  // Called on every state request of the page: the first successful removal ends the episode;
  // a failure is logged once per run and retried on the next call.
  void windowAnsweredOnce();

  // Removes the record after a failure the program handled (no runtime, no window).
  void windowCleanFailure();

 private:
  const std::filesystem::path file_;
  Logger& log_;
  std::atomic<bool> answered_{false};
  std::atomic<bool> complained_{false};
};

// The log line for a status window that could not be made.
inline constexpr std::string_view kWindowNotMade = "창을 만들지 못해 트레이로만 실행합니다";

// The opening step of the status window, the same on every system. The guard decides first; when
// the window is not to be tried, the reason is logged, the user is told `trayOnlyMessage` where
// the guard asks for it (through `alert`, when there is one), and null comes back. Otherwise
// `make(failure)` makes the window and returns it, or returns null after setting `failure` to
// the log line that says why (kWindowNotMade unless it sets another). A window not made is a
// failure the program handled: the line is logged and the guard's record removed. Anything
// thrown on the way counts as a window not made, after `retire` (when given) has taken a
// half-made window out of the way. Never throws.
template <class Window, class Make>
std::unique_ptr<Window> openGuardedWindow(WindowGuard& guard, Logger& log, TimePoint now,
                                          const std::function<void(const std::string&)>& alert,
                                          const std::string& trayOnlyMessage, Make&& make,
                                          const std::function<void()>& retire = {}) {
  bool attempted = false;
  try {
    const WindowDecision decision = guard.beginWindowAttempt(now);
    if (!decision.tryWindow) {
      log.line(decision.message);
      if (decision.tellUser && alert) alert(trayOnlyMessage);
      return nullptr;
    }
    attempted = true;
    std::string failure(kWindowNotMade);
    std::unique_ptr<Window> window = make(failure);
    if (!window) {
      log.line(failure);
      guard.windowCleanFailure();
    }
    return window;
  } catch (...) {
    try {
      if (retire) retire();
      log.line(kWindowNotMade);
      if (attempted) guard.windowCleanFailure();
    } catch (...) {
    }
    return nullptr;
  }
}

}  // namespace qc
