#pragma once
// The status window on Windows: the built-in page in a web view, in a fixed-size window that hides when
// closed (the program goes on in the tray) and is shown again from the tray.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "ui/bridge.h"
#include "ui/run_ui.h"
#include "ui/tray.h"
#include "ui/windowguard.h"
#include "ui/windows/webview_shell.h"

namespace qc {

inline constexpr const wchar_t* kStatusWindowTitle = L"Quillmaren Companion";
inline constexpr int kStatusWindowWidth = 480;   // at 96 DPI
inline constexpr int kStatusWindowHeight = 620;  // at 96 DPI
// Asks the window's thread to show the window (posted by Show).
inline constexpr UINT kShowWindowMessage = WM_APP + 0x51;

inline constexpr const char* kTrayNoticeMessage =
    "Quillmaren Companion 은 트레이에서 계속 실행됩니다.\n\n작업 표시줄 오른쪽 알림 영역의 아이콘을 누르면 "
    "창을 다시 "
    "엽니다.\n완전히 끄려면 창이나 아이콘 메뉴의 '종료'를 누르세요.";
inline constexpr const char* kTrayOnlyMessage =
    "Quillmaren Companion 창을 띄우지 못해 트레이 아이콘으로만 실행합니다.\n하는 일은 같습니다. 창을 다시 "
    "시도하려면 "
    "Companion 폴더의 output\\webview.attempt 파일을 지우고 다시 실행하세요.";

struct ClientSize {
  int width = 0, height = 0;
  bool operator==(const ClientSize&) const = default;
};

// The window's client size at a DPI (96 when the DPI is 0).
ClientSize statusWindowSize(unsigned dpi);

// The system DPI, from GetDpiForSystem where this Windows has it; 96 otherwise or when it
// answers 0.
unsigned systemDPI();

// The web view's user-data folder: the user's local cache folder, then
// "QuillmarenSnapshotCompanion\WebView2"; empty when the cache folder is unknown.
std::filesystem::path webViewUserDataFolder();

class WebWindow final : public mainWindow {
 public:
  // Takes over a window: its procedure becomes proc (the previous one is kept in origProc and
  // given every message proc does not handle). The web view, when given, lives as long as this.
  WebWindow(HWND window, std::function<bool()> firstTrayNotice, std::function<void(const std::string&)> alert,
            std::unique_ptr<WebViewShell> view = nullptr);
  // Gives the window its previous procedure back, then closes the web view and its window.
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // Shows the window; callable from any thread (the window's thread does the work).
  void Show() override;
  // Shows the window restored and brings it to the front, making the web view first when the
  // window was closed; on the window's thread. The window stays hidden when the view cannot be made.
  void showNow();

  HWND hwnd() const { return hwnd_; }
  ScriptBridge& bridge() { return bridge_; }
  WebViewShell* view() { return view_.get(); }

  // The window procedure: a close hides the window (and the first close ever tells the user
  // that the program goes on in the tray); everything else goes to origProc.
  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);

 private:
  bool reopenView();

  std::unique_ptr<WebViewShell> view_;
  HWND hwnd_;
  WNDPROC origProc_ = nullptr;
  std::function<bool()> firstTrayNotice_;
  std::function<void(const std::string&)> alert_;
  ScriptBridge bridge_;
  bool opening_ = false;  // reopenView is waiting for the runtime
};

// Makes the status window with the page in it from the runtime's DLL; null when the shell
// cannot (the half-made window is retired). `wait` on `clock` (which outlives the window) bounds
// each wait for the runtime. Without
// `show` the window stays hidden, and without its web view, until it is shown from the tray.
// Closing the window to the tray closes the web view; showing it makes the view again.
std::unique_ptr<WebWindow> newWebWindow(const Clock& clock, const std::filesystem::path& runtimeDll,
                                        WindowHooks hooks,
                                        std::chrono::milliseconds wait = std::chrono::seconds(60),
                                        bool show = true);

// Builds the status window from the runtime's DLL; null when it cannot be made.
using MakeWindow = std::function<std::unique_ptr<WebWindow>(const std::filesystem::path& runtimeDll)>;

// Decides between the window and the tray alone and makes the window: the start guard (with
// the time `now`), the installed runtime's version, then `make`. Null means the tray alone,
// with the reason logged and the guard's record cleared where the failure was handled.
// Never throws.
std::unique_ptr<WebWindow> openStatusWindow(WindowGuard& guard, Logger& log, TimePoint now,
                                            const std::function<void(const std::string&)>& alert,
                                            const RegistryRead& registry, const MakeWindow& make);

}  // namespace qc
