#pragma once
// Running the user interface until the user quits.

#include <functional>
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
  std::function<void(const std::string&)> notify;
  // False for a start at login ("--background"): the status window is made but stays hidden
  // until it is opened from the tray.
  // Where no tray shows the icon the window opens all the same.
  bool showWindowAtStart = true;
};

// The tray alone: the kit's own loop on this thread with the tray's callbacks; returns when the
// tray has quit, with the tray's tasks ended.
void runTrayOnly(Tray& tray, TrayKit& kit, TimePoint since);

// The user interface of this build: the status window with the tray where the platform has
// one and it can be brought up, else the tray alone. Returns when the user has quit.
void runUI(UIContext& ui, TimePoint since);

}  // namespace qc
