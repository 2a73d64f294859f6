#include "ui/windows/webview_shell.h"

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "base/paths.h"
#include "base/wide_windows.h"
#include "ui/windows/webview2.h"

namespace qc {

namespace fs = std::filesystem;

namespace {

// The Evergreen runtime's id with its updater.
constexpr const wchar_t* kClientKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kClientStateKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::size_t kRegistryTextLimit = 32 * 1024;  // in UTF-16 units

// The window property through which the shell's window procedure finds its shell.
constexpr const wchar_t* kShellProperty = L"QuillmarenWebViewShell";

constexpr IID kUnknownId = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool sameId(REFIID a, const IID& b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

// A COM object of ours handed to the runtime: counted references, and the interface it is
// asked for must be IUnknown or its own.
template <class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& id) : id_(id) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (sameId(riid, kUnknownId) || sameId(riid, id_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
  const IID id_;
};

// A handler whose Invoke calls a function. Nothing thrown inside reaches the runtime.
template <class Interface, class... Args>
class Callback final : public ComObject<Interface> {
 public:
  Callback(const IID& id, std::function<void(Args...)> fn) : ComObject<Interface>(id), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      fn_(args...);
    } catch (...) {
    }
    return S_OK;
  }

 private:
  std::function<void(Args...)> fn_;
};

using EnvironmentDone = Callback<wv2::EnvironmentCompletedHandler, HRESULT, wv2::Environment*>;
using ControllerDone = Callback<wv2::ControllerCompletedHandler, HRESULT, wv2::Controller*>;
using MessageReceived =
    Callback<wv2::WebMessageReceivedHandler, wv2::WebView*, wv2::WebMessageReceivedEventArgs*>;
using ScriptAdded = Callback<wv2::AddScriptCompletedHandler, HRESULT, LPCWSTR>;

std::string hresultText(HRESULT hr) { return windowsErrorText(static_cast<unsigned long>(hr)); }

// A version as the updater writes it: digits and dots, and not the "none" it writes as 0.0.0.0.
bool plausibleVersion(const std::wstring& v) {
  if (v.empty() || v.size() > 64 || v == L"0.0.0.0") return false;
  return std::all_of(v.begin(), v.end(), [](wchar_t c) { return (c >= L'0' && c <= L'9') || c == L'.'; }) &&
         v.front() != L'.' && v.find(L"..") == std::wstring::npos;
}

}  // namespace

std::optional<std::wstring> readRegistryText(HKEY root, const std::wstring& key, const std::wstring& value) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &h) != ERROR_SUCCESS)
    return std::nullopt;
  std::optional<std::wstring> out;
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(h, value.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes <= kRegistryTextLimit * sizeof(wchar_t)) {
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(h, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) ==
        ERROR_SUCCESS) {
      text.resize(std::min<std::size_t>(text.size(), size / sizeof(wchar_t)));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      out = std::move(text);
    }
  }
  RegCloseKey(h);
  return out;
}

Result<std::string> installedWebViewVersion(const RegistryRead& read) {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    const std::optional<std::wstring> version = read(root, kClientKey, L"pv");
    if (version && plausibleVersion(*version)) return narrow(*version);
  }
  return fail("설치된 WebView2 런타임을 레지스트리에서 찾지 못했습니다");
}

Result<fs::path> webViewRuntimeDll(const RegistryRead& read, const std::string& version,
                                   const std::function<bool(const fs::path&)>& exists) {
  const fs::path inside = fs::path(L"EBWebView") / L"x64" / L"EmbeddedBrowserWebView.dll";
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    const std::optional<std::wstring> folder = read(root, kClientStateKey, L"EBWebView");
    if (!folder || folder->empty()) continue;
    const fs::path dll = fs::path(*folder) / inside;
    if (exists(dll)) return dll;
  }
  const std::wstring wideVersion = widen(version);
  if (plausibleVersion(wideVersion)) {
    PWSTR programFiles = nullptr;
    fs::path dll;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFilesX86, 0, nullptr, &programFiles))) {
      dll = fs::path(programFiles) / L"Microsoft" / L"EdgeWebView" / L"Application" / wideVersion / inside;
    }
    CoTaskMemFree(programFiles);
    if (!dll.empty() && exists(dll)) return dll;
  }
  return fail("WebView2 런타임 " + version + " 의 EmbeddedBrowserWebView.dll 을 찾지 못했습니다");
}

// Runs this thread's messages until `done` holds or `wait` has passed; true when it holds. The
// runtime answers through these messages. A WM_QUIT seen meanwhile is posted again for the loop
// that runs after this one.
bool pumpMessagesUntil(const Clock& clock, const std::function<bool()>& done,
                       std::chrono::milliseconds wait) {
  const SteadyPoint deadline = clock.steadyNow() + wait;
  bool quitSeen = false;
  WPARAM quitCode = 0;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.steadyNow());
    if (left.count() <= 0) break;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG msg;
    while (!done() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quitSeen = true;
        quitCode = msg.wParam;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (quitSeen) PostQuitMessage(static_cast<int>(quitCode));
  return done();
}

struct WebViewShell::Impl {
  HWND window = nullptr;
  const Clock* clock = nullptr;       // the program's, for the waits
  std::chrono::milliseconds wait{0};  // how long the runtime may take to answer a request
  bool comStarted = false;
  wv2::CreateEnvironmentFn createEnvironment = nullptr;
  std::wstring userData;  // empty: the runtime's default
  wv2::Controller* controller = nullptr;
  wv2::WebView* view = nullptr;
  std::function<std::optional<std::string>(const std::string&)> handler;

  ~Impl() {
    closeView();
    if (window != nullptr && IsWindow(window)) {
      RemovePropW(window, kShellProperty);
      DestroyWindow(window);
    }
    if (comStarted) CoUninitialize();
  }

  // The controller's close ends the view; with the last reference to it the runtime lets the
  // environment and its browser processes go.
  void closeView() {
    if (view != nullptr) std::exchange(view, nullptr)->Release();
    if (controller != nullptr) {
      wv2::Controller* c = std::exchange(controller, nullptr);
      c->Close();
      c->Release();
    }
  }

  bool openView(std::string& why);

  void fit() {
    if (controller == nullptr) return;
    RECT r{};
    GetClientRect(window, &r);
    controller->put_Bounds(r);
  }
};

namespace {

LRESULT CALLBACK shellProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* shell = static_cast<WebViewShell::Impl*>(GetPropW(w, kShellProperty));
  switch (msg) {
    case WM_SIZE:
      if (shell != nullptr) shell->fit();
      break;
    case WM_ACTIVATE:
      // The keyboard focus stays on the page whenever the window is active.
      if (shell != nullptr && shell->controller != nullptr && LOWORD(wp) != WA_INACTIVE)
        shell->controller->MoveFocus(0);
      break;
    case WM_NCDESTROY:
      RemovePropW(w, kShellProperty);
      break;
    default:
      break;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

bool registerShellClass() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    HINSTANCE self = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = shellProc;
    wc.hInstance = self;
    wc.lpszClassName = kWebViewWindowClass;
    wc.hIcon = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    wc.hIconSm =
        static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                      GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    // The page's background, so that no white flashes before the page is drawn.
    wc.hbrBackground = CreateSolidBrush(RGB(9, 9, 11));
    ok = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  });
  return ok;
}

// Moves a window of the given outer size to the middle of the work area of its monitor.
void centre(HWND w, int outerWidth, int outerHeight) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), &mi)) work = mi.rcWork;
  const int x = work.left + std::max(0, static_cast<int>((work.right - work.left - outerWidth) / 2));
  const int y = work.top + std::max(0, static_cast<int>((work.bottom - work.top - outerHeight) / 2));
  SetWindowPos(w, nullptr, x, y, outerWidth, outerHeight, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void sizeAndCentre(HWND w, int width, int height) {
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_EXSTYLE));
  RECT r{0, 0, width, height};
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  centre(w, r.right - r.left, r.bottom - r.top);
}

}  // namespace

HWND createShellWindow(const ShellOptions& options) {
  if (!registerShellClass()) return nullptr;
  HWND w = CreateWindowExW(0, kWebViewWindowClass, options.title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, options.width, options.height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  if (w == nullptr) return nullptr;
  sizeAndCentre(w, options.width, options.height);
  if (options.show) {
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
    SetFocus(w);
  }
  return w;
}

void setFixedClientSize(HWND w, int width, int height) {
  const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  SetWindowLongPtrW(w, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_THICKFRAME | WS_MAXIMIZEBOX));
  sizeAndCentre(w, width, height);
}

WebViewShell::WebViewShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), window_(impl_->window) {}

WebViewShell::~WebViewShell() = default;

std::unique_ptr<WebViewShell> WebViewShell::create(const Clock& clock, const fs::path& runtimeDll,
                                                   const ShellOptions& options, std::string& why,
                                                   std::chrono::milliseconds wait) {
  auto impl = std::make_unique<Impl>();
  impl->comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));

  // Loaded by its full path; its own dependencies are looked up beside it.
  HMODULE runtime = LoadLibraryExW(runtimeDll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (runtime == nullptr) {
    why = pathText(runtimeDll) + ": " + windowsErrorText(GetLastError());
    return nullptr;
  }
  const auto createEnvironment = reinterpret_cast<wv2::CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(runtime, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (createEnvironment == nullptr) {
    why = pathText(runtimeDll) + ": 환경을 만드는 함수가 없습니다";
    return nullptr;
  }

  impl->clock = &clock;
  impl->wait = wait;
  impl->createEnvironment = createEnvironment;
  impl->userData = options.userDataFolder.wstring();
  impl->window = createShellWindow(options);
  if (impl->window == nullptr) {
    why = "창: " + windowsErrorText(GetLastError());
    return nullptr;
  }
  SetPropW(impl->window, kShellProperty, impl.get());
  if (options.withView && !impl->openView(why)) return nullptr;
  return std::unique_ptr<WebViewShell>(new WebViewShell(std::move(impl)));
}

bool WebViewShell::Impl::openView(std::string& why) {
  // The runtime answers through the two handlers, on this thread, while its messages run.
  struct Pending {
    bool done = false;
    bool abandoned = false;  // the wait is over; a late answer is thrown away
    HRESULT result = E_FAIL;
    wv2::Controller* controller = nullptr;
  };
  auto pending = std::make_shared<Pending>();
  const HWND parent = window;
  auto* controllerDone =
      new ControllerDone(wv2::kControllerCompletedHandlerId, [pending](HRESULT hr, wv2::Controller* c) {
        if (pending->abandoned) {
          if (c != nullptr) c->Close();
          return;
        }
        pending->result = SUCCEEDED(hr) && c == nullptr ? E_POINTER : hr;
        if (SUCCEEDED(pending->result)) {
          c->AddRef();
          pending->controller = c;
        }
        pending->done = true;
      });
  auto* environmentDone =
      new EnvironmentDone(wv2::kEnvironmentCompletedHandlerId,
                          [pending, parent, controllerDone](HRESULT hr, wv2::Environment* env) {
                            if (pending->abandoned) return;
                            if (FAILED(hr) || env == nullptr) {
                              pending->result = FAILED(hr) ? hr : E_POINTER;
                              pending->done = true;
                              return;
                            }
                            const HRESULT asked = env->CreateCoreWebView2Controller(parent, controllerDone);
                            if (FAILED(asked)) {
                              pending->result = asked;
                              pending->done = true;
                            }
                          });

  const HRESULT started =
      createEnvironment(true, 0, userData.empty() ? nullptr : userData.c_str(), nullptr, environmentDone);
  if (FAILED(started)) {
    pending->result = started;
    pending->done = true;
  }

  pumpMessagesUntil(
      *clock, [&] { return pending->done; }, wait);
  if (!pending->done) {
    // The runtime may still answer later: the handlers stay alive for it (and are never freed).
    pending->abandoned = true;
    why = "WebView2 런타임이 응답하지 않습니다";
    return false;
  }
  environmentDone->Release();
  controllerDone->Release();
  if (FAILED(pending->result)) {
    why = hresultText(pending->result);
    return false;
  }

  controller = pending->controller;
  if (FAILED(controller->get_CoreWebView2(&view)) || view == nullptr) {
    view = nullptr;
    why = "WebView2 보기를 얻지 못했습니다";
    return false;
  }
  wv2::Settings* settings = nullptr;
  if (SUCCEEDED(view->get_Settings(&settings)) && settings != nullptr) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->Release();
  }
  fit();
  controller->put_IsVisible(TRUE);
  controller->MoveFocus(0);

  Impl* self = this;
  auto* received = new MessageReceived(
      wv2::kWebMessageReceivedHandlerId, [self](wv2::WebView*, wv2::WebMessageReceivedEventArgs* args) {
        LPWSTR text = nullptr;
        if (args == nullptr || FAILED(args->TryGetWebMessageAsString(&text)) || text == nullptr) return;
        const std::string message = narrow(text);
        CoTaskMemFree(text);
        if (!self->handler || self->view == nullptr) return;
        if (const std::optional<std::string> reply = self->handler(message)) {
          self->view->PostWebMessageAsJson(widen(*reply).c_str());
        }
      });
  wv2::EventToken token{};
  view->add_WebMessageReceived(received, &token);
  received->Release();
  return true;
}

void WebViewShell::closeView() { impl_->closeView(); }

bool WebViewShell::openView(std::string& why) {
  if (impl_->view != nullptr) return true;
  return impl_->openView(why);
}

bool WebViewShell::hasView() const { return impl_->view != nullptr; }

void WebViewShell::onMessage(std::function<std::optional<std::string>(const std::string&)> handler) {
  impl_->handler = std::move(handler);
}

bool WebViewShell::addInitScript(const std::string& script) {
  if (impl_->view == nullptr) return false;
  // The script is registered asynchronously; a page navigated to before the registration has
  // completed may start without it. The answer comes through this thread's messages.
  struct Pending {
    bool done = false;
    HRESULT result = E_FAIL;
  };
  auto pending = std::make_shared<Pending>();
  auto* added = new ScriptAdded(wv2::kAddScriptCompletedHandlerId, [pending](HRESULT hr, LPCWSTR) {
    pending->result = hr;
    pending->done = true;
  });
  const HRESULT asked = impl_->view->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), added);
  added->Release();  // the runtime holds its own reference while the request is open
  if (FAILED(asked)) return false;
  if (!pumpMessagesUntil(
          *impl_->clock, [&] { return pending->done; }, impl_->wait))
    return false;
  return SUCCEEDED(pending->result);
}

void WebViewShell::setHTML(const std::string& html) {
  if (impl_->view != nullptr) impl_->view->NavigateToString(widen(html).c_str());
}

}  // namespace qc
