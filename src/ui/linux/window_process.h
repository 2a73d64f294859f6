#pragma once
// The status window in a process of its own. The tray process never maps WebKitGTK: showing the
// window starts this executable again with kWindowProcessArgument, which loads the window
// module, opens the window and relays the page's bridge messages here over a socket pair. The
// bridge with its bound functions stays in the tray process, which answers each message, so the
// page's calls and the status record stay in one place. Closing the window ends that process;
// showing it again starts a new one. A window process that ends without the user closing it (a
// crash) leaves the tray running, and the guard's record tells the next start about it.
//
// Everything here runs on the GTK thread of the tray unless said otherwise.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "ui/linux/window_control.h"
#include "ui/windowguard.h"

namespace qc {

// How long a window process has to end by itself once told to, and then after SIGTERM, before
// it is killed: together within the 3 s that quitting may take.
inline constexpr std::chrono::milliseconds kWindowProcessGrace{1000};
inline constexpr std::chrono::milliseconds kWindowProcessTermWait{1500};

struct WindowProcessParts;

class WindowProcess final : public LinuxWindow {
 public:
  // `exe` is the program started as the window process (this executable).
  WindowProcess(std::filesystem::path exe, Logger& log, LinuxWindowHooks hooks);
  // Ends the window process (see hide).
  ~WindowProcess() override;

  // Shows the window; callable from any thread (the GTK thread does the work).
  void Show() override;
  // Starts the window process, or asks the running one to come to the front.
  void showNow() override;
  // Whether a window process runs (it lives only while its window is shown).
  bool shown() const override;
  // Ends the window process: it is told to end, then sent SIGTERM after kWindowProcessGrace,
  // then killed after kWindowProcessTermWait more (a monotonic clock).
  void hide() override;

  // The running window process's id, or -1.
  int processId() const;

 private:
  std::shared_ptr<WindowProcessParts> parts_;
};

// Decides between the window and the tray alone: the start guard (with the time `now`). Null
// means the tray alone, with the reason logged. Without `shownAtStart` (a start at login) no
// page will answer in this run until the player opens the window, so the attempt ends cleanly
// at once. Never throws.
std::unique_ptr<WindowProcess> openLinuxStatusWindow(WindowGuard& guard, Logger& log, TimePoint now,
                                                     const std::function<void(const std::string&)>& notify,
                                                     LinuxWindowHooks hooks, bool shownAtStart,
                                                     std::filesystem::path exe);

}  // namespace qc
