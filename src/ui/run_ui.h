#pragma once
// Running the user interface until the user quits.

#include <functional>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "status/status.h"
#include "ui/tray.h"
#include "ui/traykit.h"
#include "ui/windowguard.h"

namespace qc {

// What the user interface works with. The objects are built by main and outlive the run.
struct UIContext {
  Tray& tray;
  TrayKit& kit;
  Logger& log;
  Status& status;  // what the status window's page shows
  WindowGuard& guard;
  const Clock& clock;
  // True only the first time ever that the status window is closed (remembered across runs).
  std::function<bool()> firstTrayNotice;
  // Shows a message box from a task of its own, without waiting for the user.
  std::function<void(const std::string&)> alert;
  // False for a start at login ("--background"): the status window is made but stays hidden
  // until it is opened from the tray.
  // Where no tray shows the icon the window opens all the same.
  bool showWindowAtStart = true;
};

// The tray alone: the kit's own loop on this thread with the tray's callbacks; returns when the
// tray has quit, with the tray's tasks ended.
void runTrayOnly(Tray& tray, TrayKit& kit, TimePoint since);

// Readies this process for the tray; called before any task of the program starts (so before
// any other thread reads the environment). On Linux the tray's process draws nothing with OpenGL,
// and GDK would otherwise load the system's GL driver (Mesa with LLVM, tens of megabytes) at its
// start only to choose visuals: GDK is told to leave it alone, and the processes the tray starts
// get the environment as it was (childEnvironment). Elsewhere it does nothing.
void prepareTrayProcess();

// The program's internal argument that makes it the window process; never shown in the help.
inline constexpr const char* kWindowProcessArgument = "--window";

// The window process of this build, started by the tray with kWindowProcessArgument where the
// status window runs in a process of its own (Linux): runs until the window is closed or `stop`;
// the exit status. Where the window lives in the program's own process it returns 1 at once.
int runWindowProcess(std::stop_token stop);

// The user interface of this build: the status window with the tray where the platform has
// one and it can be brought up, else the tray alone. Returns when the user has quit.
void runUI(UIContext& ui, TimePoint since);

}  // namespace qc
