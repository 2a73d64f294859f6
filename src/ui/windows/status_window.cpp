#include "ui/windows/status_window.h"

#include <shlobj.h>

#include <exception>
#include <utility>

#include "ui/page.h"
#include "ui/window_search.h"

namespace qc {

namespace fs = std::filesystem;

namespace {

// The window property through which proc finds its WebWindow.
constexpr const wchar_t* kWindowProperty = L"QuillmarenStatusWindow";

}  // namespace

ClientSize statusWindowSize(unsigned dpi) {
  if (dpi == 0) dpi = 96;
  return {static_cast<int>(kStatusWindowWidth * dpi / 96), static_cast<int>(kStatusWindowHeight * dpi / 96)};
}

unsigned systemDPI() {
  // Looked up at run time: Windows before 10 (1607) has no such function.
  using GetDpiForSystemFn = UINT(WINAPI*)();
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  const auto query = user32 == nullptr ? nullptr
                                       : reinterpret_cast<GetDpiForSystemFn>(reinterpret_cast<void*>(
                                             GetProcAddress(user32, "GetDpiForSystem")));
  const UINT dpi = query == nullptr ? 0 : query();
  return dpi == 0 ? 96 : dpi;
}

fs::path webViewUserDataFolder() {
  PWSTR cache = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &cache)) && cache != nullptr &&
      *cache != 0) {
    out = fs::path(cache) / L"QuillmarenSnapshotCompanion" / L"WebView2";
  }
  CoTaskMemFree(cache);
  return out;
}

WebWindow::WebWindow(HWND window, std::function<bool()> firstTrayNotice,
                     std::function<void(const std::string&)> alert, std::unique_ptr<WebViewShell> view)
    : view_(std::move(view)),
      hwnd_(window),
      firstTrayNotice_(std::move(firstTrayNotice)),
      alert_(std::move(alert)) {
  SetPropW(hwnd_, kWindowProperty, this);
  origProc_ =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&proc)));
}

WebWindow::~WebWindow() {
  if (IsWindow(hwnd_)) {
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd_, GWLP_WNDPROC)) == &proc) {
      SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(origProc_));
    }
    RemovePropW(hwnd_, kWindowProperty);
  }
  view_.reset();
}

void WebWindow::Show() { PostMessageW(hwnd_, kShowWindowMessage, 0, 0); }

void WebWindow::showNow() {
  // Where the view cannot be made again the window stays hidden: the tray goes on as before.
  if (view_ && !view_->hasView() && !reopenView()) return;
  ShowWindow(hwnd_, SW_RESTORE);  // 9: shown, and restored when minimised
  SetForegroundWindow(hwnd_);
}

bool WebWindow::reopenView() {
  // The runtime answers through this thread's messages: a second request to show the window
  // that arrives meanwhile finds the opening under way and leaves it to the first.
  if (opening_) return false;
  opening_ = true;
  std::string why;
  const bool ok = view_->openView(why) && view_->addInitScript(bridge_.script());
  if (ok) {
    view_->setHTML(pageHTML());
  } else {
    view_->closeView();
  }
  opening_ = false;
  return ok;
}

LRESULT CALLBACK WebWindow::proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = static_cast<WebWindow*>(GetPropW(w, kWindowProperty));
  if (self == nullptr) return DefWindowProcW(w, msg, wp, lp);
  switch (msg) {
    case WM_CLOSE: {
      ShowWindow(w, SW_HIDE);  // 0: the program goes on in the tray
      // Hidden, the page is of no use: the view and the runtime's processes go until the next
      // opening, which makes them again (the page's state comes from the status record).
      if (self->view_ && !self->opening_) self->view_->closeView();
      try {
        if (self->firstTrayNotice_ && self->firstTrayNotice_() && self->alert_)
          self->alert_(kTrayNoticeMessage);
      } catch (...) {
        // A failed notice must not take the window down; the window is hidden either way.
      }
      return 0;
    }
    case kShowWindowMessage:
      self->showNow();
      return 0;
    default:
      return CallWindowProcW(self->origProc_, w, msg, wp, lp);
  }
}

std::unique_ptr<WebWindow> newWebWindow(const Clock& clock, const fs::path& runtimeDll, WindowHooks hooks,
                                        std::chrono::milliseconds wait, bool show) {
  const ClientSize size = statusWindowSize(systemDPI());
  // A window made hidden (a start at login) gets its view when it is first shown.
  const ShellOptions options{kStatusWindowTitle,      size.width, size.height,
                             webViewUserDataFolder(), show,       show};
  std::string why;
  std::unique_ptr<WebViewShell> shell = WebViewShell::create(clock, runtimeDll, options, why, wait);
  if (!shell) {
    retireStrayWindow();
    return nullptr;
  }
  const HWND hwnd = shell->window();
  auto window = std::make_unique<WebWindow>(hwnd, std::move(hooks.firstTrayNotice), std::move(hooks.alert),
                                            std::move(shell));
  setFixedClientSize(hwnd, size.width, size.height);

  bindPageFunctions(window->bridge(), std::move(hooks.answered), std::move(hooks.state),
                    std::move(hooks.command));
  WebViewShell& view = *window->view();
  view.onMessage([w = window.get()](const std::string& message) { return w->bridge().answer(message); });
  if (!view.hasView()) return window;
  // The page is loaded only once its bridge is in place: without it the page would show no status.
  if (!view.addInitScript(window->bridge().script())) return nullptr;
  view.setHTML(pageHTML());
  return window;
}

std::unique_ptr<WebWindow> openStatusWindow(WindowGuard& guard, Logger& log, TimePoint now,
                                            const std::function<void(const std::string&)>& alert,
                                            const RegistryRead& registry, const MakeWindow& make) {
  return openGuardedWindow<WebWindow>(
      guard, log, now, alert, kTrayOnlyMessage,
      [&](std::string& failure) -> std::unique_ptr<WebWindow> {
        const Result<std::string> version = installedWebViewVersion(registry);
        if (!version) {
          failure = fmt::format("WebView2 런타임이 없어 창 없이 트레이로만 실행합니다 ({})",
                                version.error().message());
          return nullptr;
        }
        const Result<fs::path> dll = webViewRuntimeDll(registry, *version, [](const fs::path& p) {
          std::error_code ec;
          return fs::is_regular_file(p, ec);
        });
        return dll ? make(*dll) : nullptr;
      },
      // Anything unexpected on the way may leave a half-made window behind.
      retireStrayWindow);
}

}  // namespace qc
