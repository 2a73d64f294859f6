#pragma once
// The status window in a process of its own. The tray process never maps WebKitGTK: showing the
// window starts this executable again with kWindowProcessArgument, which loads the window
// module, opens the window and relays the page's bridge messages here over a socket pair. The
// bridge with its bound functions stays in the tray process, which answers each message, so the
// page's calls and the status record stay in one place. Closing the window ends that process;
// showing it again starts a new one. A window process that ends without the user closing it (a
// crash) leaves the tray running, and the guard's record tells the next start about it.
//
// The tray's side lives here, in the desktop module; the window's side is the window module
// (ui/linux/window/), and the lines between them are the program's own (ui/linux/common/relay.h).
// A close by the user is handled here alone: the window process says "closed" and ends, and
// this side decides whether the program ends or goes on in the tray.
//
// Everything here runs on the GTK thread of the tray unless said otherwise.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "ui/linux/tray/window_control.h"
#include "ui/run_ui.h"
#include "ui/windowguard.h"

namespace qc {

// How long a window process has to end by itself once told to, and then after SIGTERM, before
// it is killed, on the program's clock: together within the 3 s that quitting may take. A stop
// request (the program quits) cuts the first wait short: the window process ends as cleanly on
// SIGTERM.
inline constexpr std::chrono::milliseconds kWindowProcessGrace{1000};
inline constexpr std::chrono::milliseconds kWindowProcessTermWait{1500};

struct WindowProcessParts;

class WindowProcess final : public LinuxWindow {
 public:
  // `exe` is the program started as the window process (this executable); `stop` is the
  // program's stop signal. `clock` outlives the object.
  WindowProcess(std::filesystem::path exe, Logger& log, const Clock& clock, std::stop_token stop,
                WindowHooks hooks);
  // Ends the window process (see hide).
  ~WindowProcess() override;

  // Shows the window; callable from any thread (the GTK thread does the work).
  void Show() override;
  // Starts the window process, or asks the running one to come to the front.
  void showNow() override;
  // Whether a window process runs (it lives only while its window is shown).
  bool shown() const override;
  // Ends the window process: it is told to end, then sent SIGTERM after kWindowProcessGrace,
  // then killed after kWindowProcessTermWait more. Returns once it has ended.
  void hide() override;

  // The running window process's id, or -1.
  int processId() const;

 private:
  std::shared_ptr<WindowProcessParts> parts_;
};

// Decides between the window and the tray alone: the start guard (with the clock's time). Null
// means the tray alone, with the reason logged (and told through `hooks.alert` when the guard
// says so). Without `shownAtStart` (a start at login) no page will answer in this run until the
// player opens the window, so the attempt ends cleanly at once. Never throws.
std::unique_ptr<WindowProcess> openLinuxStatusWindow(WindowGuard& guard, Logger& log, const Clock& clock,
                                                     std::stop_token stop, WindowHooks hooks,
                                                     bool shownAtStart, std::filesystem::path exe);

}  // namespace qc
