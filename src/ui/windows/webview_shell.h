#pragma once
// The web view shell: a top-level window of the class "webview" holding a WebView2 view, made
// from the installed Evergreen runtime without the SDK's loader. The runtime is found through
// the registry keys its updater keeps; its own DLL creates the environment.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"

namespace qc {

inline constexpr const wchar_t* kWebViewWindowClass = L"webview";

// Reads a text value from the registry: the root, the key under it, the value's name. Nothing
// when the key or the value is missing or not text.
using RegistryRead =
    std::function<std::optional<std::wstring>(HKEY root, const std::wstring& key, const std::wstring& value)>;

// The registry as the runtime's updater writes it (its 32-bit view, where it keeps its keys).
std::optional<std::wstring> readRegistryText(HKEY root, const std::wstring& key, const std::wstring& value);

// The installed Evergreen runtime's version ("pv" of its client key, machine-wide first, then
// the user's). An error when none is installed.
Result<std::string> installedWebViewVersion(const RegistryRead& read);

// The runtime's EmbeddedBrowserWebView.dll for that version: the folder its updater records
// ("EBWebView" of the client state key), else the standard installation folder. An error when
// no such file exists.
Result<std::filesystem::path> webViewRuntimeDll(
    const RegistryRead& read, const std::string& version,
    const std::function<bool(const std::filesystem::path&)>& exists);

struct ShellOptions {
  std::wstring title;
  int width = 0, height = 0;             // the client area
  std::filesystem::path userDataFolder;  // empty: the runtime's default
  bool show = true;                      // false: made hidden, shown later
  bool withView = true;                  // false: the window alone; openView makes the view later
};

// Registers the "webview" window class (once per process) and makes a window of it: shown
// unless the options say otherwise, centred on the screen, with icon resource 1 of the executable and the
// given client size. Null when the window cannot be made.
HWND createShellWindow(const ShellOptions& options);

// Gives a window the fixed-size look (no resize frame, no maximise box) and the given client
// size, centred on the screen.
void setFixedClientSize(HWND window, int width, int height);

class WebViewShell {
 public:
  // Makes the window and the web view inside it, running this thread's messages until the
  // runtime has answered (at most `wait` on `clock`, which outlives the shell and times its later
  // waits too). Null, with the reason in `why`, when either fails; the half-made window is then
  // left for the caller to retire.
  static std::unique_ptr<WebViewShell> create(const Clock& clock, const std::filesystem::path& runtimeDll,
                                              const ShellOptions& options, std::string& why,
                                              std::chrono::milliseconds wait = std::chrono::seconds(60));
  ~WebViewShell();
  WebViewShell(const WebViewShell&) = delete;
  WebViewShell& operator=(const WebViewShell&) = delete;

  HWND window() const { return window_; }

  // Closes the web view: the controller, and with the last reference to it the environment,
  // so that the runtime's browser processes end. The window stays. Nothing happens without a view.
  void closeView();
  // Makes the web view again in the same window, running this thread's messages until the
  // runtime has answered (at most the wait given to create); the message handler stays. True
  // when a view exists afterwards; false, with the reason in `why`, when the runtime failed.
  bool openView(std::string& why);
  bool hasView() const;

  // Each text message of the page goes to `handler`; what it returns is posted back to the page
  // as a JSON message.
  void onMessage(std::function<std::optional<std::string>(const std::string& message)> handler);
  // A script run at the start of every document, before the page's own. Runs this thread's
  // messages until the runtime has confirmed the registration (at most the wait given to
  // create); false when it failed or did not answer in time.
  bool addInitScript(const std::string& script);
  void setHTML(const std::string& html);

  // The shell's state; its window procedure reaches it through a window property.
  struct Impl;

 private:
  explicit WebViewShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  HWND window_ = nullptr;
};

}  // namespace qc
