#pragma once
// The tray road: the working core, the folder watcher, the tray kit and the tray, the desktop
// notices and the status window's guard, built once in dependency order and started once.

#include <memory>
#include <stop_token>
#include <string>

#include "app/command_line.h"
#include "app/companion.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/tasks.h"
#include "pipeline/watcher.h"
#include "status/status.h"
#include "ui/notices.h"
#include "ui/run_ui.h"
#include "ui/tray.h"
#include "ui/traykit.h"
#include "ui/windowguard.h"

namespace qc {

// The members are declared in the order they depend on each other and are destroyed in the
// reverse one. The constructor wires everything and starts no thread; run() starts them all
// and returns once the user has quit and every task has ended.
//
// The status sits low in that order (the server client and the pipeline report into it) but
// shows what objects made after it know: whether the watcher runs, whether a window exists,
// where a notice goes. It reads those through events() — functions that reach into this
// object's later members. That is sound because nothing calls them before run(): building the
// members starts no task, and the first read of the credential store (which may record a
// problem, and so hand on a notice) is begun by run() once every member exists. At the end,
// run() ends every task before any member goes.
class TrayApp {
 public:
  TrayApp(const Settings& settings, const CommandLine& cmd, Clock& clock, Logger& log, std::stop_source quit);
  // Ends what run() left running (after an exception), then the members go in reverse order.
  ~TrayApp();
  TrayApp(const TrayApp&) = delete;
  TrayApp& operator=(const TrayApp&) = delete;

  // Begins the store read and runs the user interface until the user quits; the exit status.
  int run();

 private:
  // What the status reads from the members below it and where it hands on what happens.
  StatusEvents events();
  // Requests the stop signal and waits for every task that reports into the status.
  void stopTasks();
  // Asks the user for a Screenshots folder, with the folder of the .env that remembers it made.
  std::string pickAndRemember(const std::string& description);

  const Settings& settings_;
  const CommandLine& cmd_;
  Clock& clock_;
  Logger& log_;
  std::stop_source quit_;
  TaskGroup tasks_;  // message boxes and the notice thread: may outlast what began them, so joined last
  Companion core_;
  watcher watch_;
  std::unique_ptr<TrayKit> kit_;
  Notifier notifier_;
  Tray tray_;
  WindowGuard guard_;
  UIContext ui_;
};

}  // namespace qc
