#pragma once
// The status window on Linux: the built-in page in a WebKitGTK view, in a fixed-size GTK window
// that hides when closed (the program goes on in the tray) and is shown again from the tray or
// by a second start. Where no tray shows the icon, closing it ends the program instead.
// Everything here runs on the GTK thread unless said otherwise.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "status/status.h"
#include "ui/bridge.h"
#include "ui/linux/desktop.h"
#include "ui/tray.h"
#include "ui/windowguard.h"

typedef struct _GtkWidget GtkWidget;

namespace qc {

inline constexpr const char* kStatusWindowTitleText = "Quillmaren Companion";
// In GTK's logical pixels: GTK scales them for the display itself.
inline constexpr int kLinuxWindowWidth = 480;
inline constexpr int kLinuxWindowHeight = 620;
// How long a tray host has to show up after the start before the window stands in for it.
inline constexpr std::chrono::milliseconds kTrayHostWait{3000};

inline constexpr const char* kLinuxTrayNoticeMessage =
    "Quillmaren Companion 은 트레이에서 계속 실행됩니다.\n\n트레이 아이콘 메뉴의 '창 열기'를 누르면 창을 "
    "다시 "
    "엽니다.\n완전히 끄려면 창이나 아이콘 메뉴의 '종료'를 누르세요.";
inline constexpr const char* kLinuxTrayOnlyMessage =
    "Quillmaren Companion 창을 띄우지 못해 트레이 아이콘으로만 실행합니다.\n하는 일은 같습니다. 창을 다시 "
    "시도하려면 "
    "출력 폴더의 webview.attempt 파일을 지우고 다시 실행하세요.";

// What the status window asks of the rest of the program.
struct LinuxWindowHooks {
  std::function<bool()> firstTrayNotice;            // the first close ever
  std::function<void(const std::string&)> notify;   // a message box from its own task
  std::function<void()> answered;                   // the page has asked for the state
  std::function<std::string()> state;               // the status record as JSON text
  std::function<bool(const std::string&)> command;  // a window command; false when refused
};

struct GtkStatusWindowParts;

class gtkStatusWindow final : public mainWindow {
 public:
  // Makes the window (not shown yet), with the page's view in it when `withView`. GTK must be
  // initialised. Null when WebKitGTK cannot make the view. The view, with its WebKit processes,
  // exists only while the window is shown: showing makes it (when it cannot, the window stays
  // hidden), closing to the tray destroys it. The page's state comes from the status record,
  // so nothing is lost.
  static std::unique_ptr<gtkStatusWindow> create(LinuxWindowHooks hooks, bool withView = true);
  ~gtkStatusWindow() override;
  gtkStatusWindow(const gtkStatusWindow&) = delete;
  gtkStatusWindow& operator=(const gtkStatusWindow&) = delete;

  // Shows the window; callable from any thread (the GTK thread does the work).
  void Show() override;
  // Shows the window and brings it to the front.
  void showNow();
  // Whether the page's view exists now.
  bool hasView() const;
  // From now on a close asks the program to end (there is no tray to come back from).
  void setCloseQuits(bool on) { closeQuits_.store(on); }
  bool closeQuits() const { return closeQuits_.load(); }

  // Listens on a socket of the user's runtime folder for a second start's request to show the
  // window (see focusRunningWindow); false when the socket cannot be set up.
  bool listenForShowRequests();

  // After `wait`, unless `present` has answered true by then (asked every 250 ms), runs
  // `missing` once; from then on asks `present` every `recheck` for the rest of the window's life
  // and runs `found` once when it answers true. A second call replaces the first watch.
  void watchTrayHost(std::function<bool()> present, std::chrono::milliseconds wait,
                     std::function<void()> missing, std::function<void()> found = {},
                     std::chrono::milliseconds recheck = std::chrono::seconds(1));

  // Whether the window is on the screen (shown and not hidden by a close).
  bool shown() const;
  // Hides the window as a close does while a tray holds the icon.
  void hide();

  GtkWidget* widget() const;
  ScriptBridge& bridge();
  // For tests: runs a script in the page.
  void runScript(const std::string& script);

 private:
  gtkStatusWindow();
  void onClose();

  std::shared_ptr<GtkStatusWindowParts> parts_;
  std::atomic<bool> closeQuits_{false};
};

// Whether a tray host shows the icon now: a StatusNotifierItem host registered with the
// watcher on the session bus, or an XEmbed tray manager owning the screen's tray selection.
bool trayHostPresent();

// Makes the window stand in for a tray that is not there (yet): when no tray host shows the icon
// `wait` after the start, it opens, the status says so, and closing it ends the program. The look
// for a host goes on for the whole run (a panel that starts late at login): when one comes, the
// icon shows there, the window hides again if it was opened only for want of the tray, and
// closing it hides it once more. On the GTK thread.
void standInForMissingTray(gtkStatusWindow& window, Status& status, Logger& log,
                           std::function<bool()> present, std::chrono::milliseconds wait,
                           std::chrono::milliseconds recheck = std::chrono::seconds(1));

// Decides between the window and the tray alone and makes the window: the start guard (with the
// time `now`), then WebKitGTK. Null means the tray alone, with the reason logged and the guard's
// record cleared where the failure was handled. Never throws. Without `withView` (a start at
// login) the view is made only when the window is first shown.
std::unique_ptr<gtkStatusWindow> openLinuxStatusWindow(WindowGuard& guard, Logger& log, TimePoint now,
                                                       const std::function<void(const std::string&)>& notify,
                                                       LinuxWindowHooks hooks, bool withView = true);

}  // namespace qc
