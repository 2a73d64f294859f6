#pragma once
// The tray: its menu, and the one event loop that serialises everything the user can ask for
// (menu clicks, commands from the status window, a periodic tick). It starts and stops the folder
// watcher and the periodic uploader, and ends the program on request.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "pipeline/watcher.h"
#include "server/server.h"
#include "status/config.h"
#include "status/status.h"
#include "status/watched_folder.h"
#include "ui/page.h"
#include "ui/traykit.h"

namespace qc {

// The status window as the tray sees it.
class mainWindow {
 public:
  virtual ~mainWindow() = default;
  // Shows the window; callable from any thread.
  virtual void Show() = 0;
};

inline constexpr std::size_t kCommandQueueRoom = 8;

// What the player can ask of the tray, from its menu or from the status window.
enum class TrayCommand {
  openWindow,    // the menu's "창 열기"
  watch,         // start watching
  stop,          // stop watching
  quit,          // end the program
  pickFolder,    // ask for another Screenshots folder
  openOutput,    // open the output folder in the file manager
  autostartOn,   // start at login
  autostartOff,  // no longer start at login
  toggleLogin,   // the menu's check item: the other of the two
  retryNow,      // the key request, the screenshots' retries and the outbox now
};

// The status window's command text as a command: "watch", "stop", "quit", "pickFolder",
// "openOutput", "autostartOn", "autostartOff" or "retryNow", exactly; nothing for any other text.
std::optional<TrayCommand> windowCommandFrom(std::string_view text);

// What the tray icon shows for a status: failing while uploads cannot go (no answer from the
// server, the device blocked, the key store unreadable), paused while watching is stopped or a
// server limit holds uploads back, working while a screenshot is processed, else normal.
TrayIconState trayIconState(const companionStatus& s);
inline constexpr std::chrono::seconds kTrayTick{2};

// What the tray works with. The objects are built by main and outlive the tray.
struct TrayContext {
  const Config& config;
  const Clock& clock;  // the tick is measured on its monotonic time
  Logger& log;
  Status& status;
  WatchedFolder& folder;  // the folder watched, shared with the picker
  TrayKit& kit;
  Server& server;
  watcher& watch;
  // A screenshots folder, asking the user when none is set; empty when there is none (the
  // problem is then recorded).
  std::function<std::string()> ensureFolder;
  // The one-off pass over the unprocessed screenshots of `listing` (a listing of the folder)
  // taken since then; ends between files once `stop` fires. Gives the files found cut short.
  std::function<Listing(const std::filesystem::path& dir, const Listing& listing, TimePoint since,
                        std::stop_token stop)>
      scan;
  // The items after the watch items; each one is left out of the menu while its function
  // is empty. Asks for another Screenshots folder and remembers it (true when it changed):
  std::function<bool()> changeFolder;
  // Opens a folder in the file manager; an error that says why when it could not:
  std::function<Result<void>(const std::string&)> openFolder;
  // Reads and changes the start at login (false when it could not be changed):
  std::function<bool()> startsAtLogin;
  std::function<bool(bool)> setStartAtLogin;
  // The built-in tray icon (.ico bytes).
  std::string_view icon;
  // The icon for each state (.ico bytes); without it the icon stays `icon`.
  std::function<std::string_view(TrayIconState)> iconFor;
  // How often the event loop ticks; tests shorten it.
  std::chrono::milliseconds tick = kTrayTick;
  // The program's stop signal, shared with the server client, the pipeline and the watcher: the
  // tray requests it when the program quits, which cuts every wait and exchange in flight.
  std::stop_source quit = {};
};

class Tray {
 public:
  explicit Tray(TrayContext ctx);
  // Ends the event loop and the upload loop if they still run, and waits for both.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The status window, set once before the tray starts; the menu then offers "창 열기".
  void setWindow(mainWindow* window) { window_ = window; }
  bool windowExists() const { return window_ != nullptr; }
  // The program's stop signal (TrayContext::quit).
  std::stop_token quitSignal() const { return ctx_.quit.get_token(); }

  // Queues a command of the status window without waiting (see windowCommandFrom). False for
  // any other text, and (with one log line) when the queue is full.
  bool windowCommand(std::string_view command);

  // The tray kit's ready callback: menu, upload loop, then the event loop as its own task.
  void trayOnReady(TimePoint since);
  // The tray kit's exit callback: requests the program's stop signal and asks the event loop to
  // end, without waiting (it runs on the kit's thread).
  void trayOnExit();

  // Called once the kit's loop has ended (after "종료", or for a reason of its own such as a
  // signal): requests the stop signal, waits for every task (event loop, upload loop, background
  // key task, watcher), and then logs "종료" as the last line of a run. Safe to call more than once.
  void shutdown();

 private:
  void eventLoop(TimePoint since);
  // Handles one command, from the window or the menu; false when the loop is to end.
  bool handle(TrayCommand command, TimePoint since);
  void startWatching(bool scanFirst, TimePoint since);
  void stopWatching();
  void updateMenu();
  // The folder and login items' work.
  void changeFolder(TimePoint since);
  void openOutput();
  void setStartAtLogin(bool on);
  void retryNow();
  void quit();
  void click(TrayCommand command);

  TrayContext ctx_;
  mainWindow* window_ = nullptr;

  int itemOpen_ = -1, itemWatch_ = -1, itemStop_ = -1, itemQuit_ = -1;
  int itemLogin_ = -1;
  TrayIconState shownIcon_ = TrayIconState::normal;  // set by trayOnReady, then by the event loop

  std::mutex mu_;  // guards commands_, clicks_, leave_
  std::condition_variable_any wake_;
  std::deque<TrayCommand> commands_;  // the window's, at most kCommandQueueRoom
  std::deque<TrayCommand> clicks_;    // the menu's
  bool leave_ = false;                // the loop is asked to end without a command (shutdown)

  std::atomic<bool> started_{false};  // trayOnReady ran: a run whose end is logged
  std::atomic<bool> ended_{false};    // "종료" was logged

  std::jthread upload_;     // the upload loop; its stop token is the upload stop signal
  std::jthread eventTask_;  // the event loop
};

}  // namespace qc
