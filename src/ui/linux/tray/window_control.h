#pragma once
// The status window as the tray process sees it on Linux (the window itself runs in the window
// process, see window_process.h): shown or not, brought to the front, hidden, and whether a close
// ends the program. Around it, what the tray does with it: a second start's request to show it,
// and the stand-in for a tray host that is missing. Part of the desktop module. Everything here
// runs on the GTK thread unless said otherwise; it needs GTK and GIO, not WebKit.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/log.h"
#include "status/status.h"
#include "ui/tray.h"

namespace qc {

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

struct WindowServices;

class LinuxWindow : public mainWindow {
 public:
  LinuxWindow();
  // Ends the watch for a tray host and the socket for show requests.
  ~LinuxWindow() override;
  LinuxWindow(const LinuxWindow&) = delete;
  LinuxWindow& operator=(const LinuxWindow&) = delete;

  // Shows the window and brings it to the front.
  virtual void showNow() = 0;
  // Whether the window is on the screen (shown and not hidden by a close).
  virtual bool shown() const = 0;
  // Hides the window as a close does while a tray holds the icon.
  virtual void hide() = 0;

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

 private:
  std::unique_ptr<WindowServices> services_;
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
void standInForMissingTray(LinuxWindow& window, Status& status, Logger& log, std::function<bool()> present,
                           std::chrono::milliseconds wait,
                           std::chrono::milliseconds recheck = std::chrono::seconds(1));

}  // namespace qc
