// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for the status window's tests
// where no runtime exists (Wine). It exports the entry point the loader calls and answers
// through the same interfaces, asynchronously on the caller's message loop as the runtime does,
// and records what the window did with it. What it does is chosen by the environment variable
// QC_FAKE_WEBVIEW: unset works; "fail" fails the environment; "silent" never answers;
// "late-script" confirms the document-creation script only after a while (as the runtime may);
// "silent-script" never confirms it.

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "ui/windows/webview2.h"

namespace {

using namespace qc::wv2;

// What the window did, read by the tests through the exports below.
struct Record {
  std::wstring userData, script, html, reply;
  std::map<std::string, long long> flags;
};
Record record;

template <class Interface>
class Object : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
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
  virtual ~Object() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

#define FAKE_UNUSED(...) \
  HRESULT STDMETHODCALLTYPE __VA_ARGS__ override { return E_NOTIMPL; }

class Settings final : public Object<qc::wv2::Settings> {
 public:
  FAKE_UNUSED(get_IsScriptEnabled(BOOL*))
  FAKE_UNUSED(put_IsScriptEnabled(BOOL))
  FAKE_UNUSED(get_IsWebMessageEnabled(BOOL*))
  FAKE_UNUSED(put_IsWebMessageEnabled(BOOL))
  FAKE_UNUSED(get_AreDefaultScriptDialogsEnabled(BOOL*))
  FAKE_UNUSED(put_AreDefaultScriptDialogsEnabled(BOOL))
  FAKE_UNUSED(get_IsStatusBarEnabled(BOOL*))
  FAKE_UNUSED(put_IsStatusBarEnabled(BOOL))
  FAKE_UNUSED(get_AreDevToolsEnabled(BOOL*))
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override {
    record.flags["devtools"] = on;
    return S_OK;
  }
};

class MessageArgs final : public Object<WebMessageReceivedEventArgs> {
 public:
  explicit MessageArgs(std::wstring text) : text_(std::move(text)) {}
  FAKE_UNUSED(get_Source(LPWSTR*))
  FAKE_UNUSED(get_WebMessageAsJson(LPWSTR*))
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    const std::size_t bytes = (text_.size() + 1) * sizeof(wchar_t);
    *text = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(*text, text_.c_str(), bytes);
    return S_OK;
  }

 private:
  std::wstring text_;
};

class View final : public Object<WebView> {
 public:
  ~View() override {
    if (received_ != nullptr) received_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Settings(qc::wv2::Settings** out) override {
    *out = new ::Settings();
    return S_OK;
  }
  FAKE_UNUSED(get_Source(LPWSTR*))
  FAKE_UNUSED(Navigate(LPCWSTR))
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    record.html = html;
    // Whether the page came after the script's registration was confirmed.
    record.flags["pageAfterScript"] = record.flags.count("scriptConfirmed") ? 1 : 0;
    return S_OK;
  }
  FAKE_UNUSED(add_NavigationStarting(void*, EventToken*))
  FAKE_UNUSED(remove_NavigationStarting(EventToken))
  FAKE_UNUSED(add_ContentLoading(void*, EventToken*))
  FAKE_UNUSED(remove_ContentLoading(EventToken))
  FAKE_UNUSED(add_SourceChanged(void*, EventToken*))
  FAKE_UNUSED(remove_SourceChanged(EventToken))
  FAKE_UNUSED(add_HistoryChanged(void*, EventToken*))
  FAKE_UNUSED(remove_HistoryChanged(EventToken))
  FAKE_UNUSED(add_NavigationCompleted(void*, EventToken*))
  FAKE_UNUSED(remove_NavigationCompleted(EventToken))
  FAKE_UNUSED(add_FrameNavigationStarting(void*, EventToken*))
  FAKE_UNUSED(remove_FrameNavigationStarting(EventToken))
  FAKE_UNUSED(add_FrameNavigationCompleted(void*, EventToken*))
  FAKE_UNUSED(remove_FrameNavigationCompleted(EventToken))
  FAKE_UNUSED(add_ScriptDialogOpening(void*, EventToken*))
  FAKE_UNUSED(remove_ScriptDialogOpening(EventToken))
  FAKE_UNUSED(add_PermissionRequested(void*, EventToken*))
  FAKE_UNUSED(remove_PermissionRequested(EventToken))
  FAKE_UNUSED(add_ProcessFailed(void*, EventToken*))
  FAKE_UNUSED(remove_ProcessFailed(EventToken))
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                AddScriptCompletedHandler* done) override;
  FAKE_UNUSED(RemoveScriptToExecuteOnDocumentCreated(LPCWSTR))
  FAKE_UNUSED(ExecuteScript(LPCWSTR, void*))
  FAKE_UNUSED(CapturePreview(int, void*, void*))
  FAKE_UNUSED(Reload())
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    record.reply = json;
    return S_OK;
  }
  FAKE_UNUSED(PostWebMessageAsString(LPCWSTR))
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(WebMessageReceivedHandler* handler, EventToken* token) override {
    handler->AddRef();
    if (received_ != nullptr) received_->Release();
    received_ = handler;
    token->value = 1;
    return S_OK;
  }
  FAKE_UNUSED(remove_WebMessageReceived(EventToken))

  // The page posts a text message.
  bool post(const wchar_t* text) {
    if (received_ == nullptr) return false;
    auto* args = new MessageArgs(text);
    received_->Invoke(this, args);
    args->Release();
    return true;
  }

 private:
  WebMessageReceivedHandler* received_ = nullptr;
};

View* liveView = nullptr;
// Environments and controllers that exist now (never reset): the runtime's browser processes
// live as long as these.
long long liveEnvironments = 0, liveControllers = 0;

class Ctl final : public Object<Controller> {
 public:
  // Holds its environment, as the runtime's controller does.
  Ctl(HWND parent, Environment* env) : view_(new View()), env_(env) {
    record.flags["parent"] = reinterpret_cast<long long>(parent);
    liveView = view_;
    env_->AddRef();
    ++liveControllers;
  }
  ~Ctl() override {
    if (liveView == view_) liveView = nullptr;
    view_->Release();
    env_->Release();
    --liveControllers;
  }
  FAKE_UNUSED(get_IsVisible(BOOL*))
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL on) override {
    record.flags["visible"] = on;
    return S_OK;
  }
  FAKE_UNUSED(get_Bounds(RECT*))
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    record.flags["width"] = r.right - r.left;
    record.flags["height"] = r.bottom - r.top;
    return S_OK;
  }
  FAKE_UNUSED(get_ZoomFactor(double*))
  FAKE_UNUSED(put_ZoomFactor(double))
  FAKE_UNUSED(add_ZoomFactorChanged(void*, EventToken*))
  FAKE_UNUSED(remove_ZoomFactorChanged(EventToken))
  FAKE_UNUSED(SetBoundsAndZoomFactor(RECT, double))
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override {
    record.flags["focus"]++;
    return S_OK;
  }
  FAKE_UNUSED(add_MoveFocusRequested(void*, EventToken*))
  FAKE_UNUSED(remove_MoveFocusRequested(EventToken))
  FAKE_UNUSED(add_GotFocus(void*, EventToken*))
  FAKE_UNUSED(remove_GotFocus(EventToken))
  FAKE_UNUSED(add_LostFocus(void*, EventToken*))
  FAKE_UNUSED(remove_LostFocus(EventToken))
  FAKE_UNUSED(add_AcceleratorKeyPressed(void*, EventToken*))
  FAKE_UNUSED(remove_AcceleratorKeyPressed(EventToken))
  FAKE_UNUSED(get_ParentWindow(HWND*))
  FAKE_UNUSED(put_ParentWindow(HWND))
  FAKE_UNUSED(NotifyParentWindowPositionChanged())
  HRESULT STDMETHODCALLTYPE Close() override {
    record.flags["closed"]++;
    liveView = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(WebView** out) override {
    view_->AddRef();
    *out = view_;
    return S_OK;
  }

 private:
  View* view_;
  Environment* env_;
};

// Answers come from a timer on the caller's thread, as the runtime's come from its messages.
EnvironmentCompletedHandler* environmentWaiting = nullptr;
ControllerCompletedHandler* controllerWaiting = nullptr;
HWND controllerParent = nullptr;
Environment* controllerEnv = nullptr;
AddScriptCompletedHandler* scriptWaiting = nullptr;

void confirmScript(AddScriptCompletedHandler* h) {
  record.flags["scriptConfirmed"] = 1;
  h->Invoke(S_OK, L"1");
}

void CALLBACK confirmScriptLater(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (AddScriptCompletedHandler* h = std::exchange(scriptWaiting, nullptr)) {
    confirmScript(h);
    h->Release();
  }
}

class Env final : public Object<Environment> {
 public:
  Env() { ++liveEnvironments; }
  ~Env() override { --liveEnvironments; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, ControllerCompletedHandler* done) override;
};

void CALLBACK answerLater(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (environmentWaiting != nullptr) {
    EnvironmentCompletedHandler* h = std::exchange(environmentWaiting, nullptr);
    const char* mode = std::getenv("QC_FAKE_WEBVIEW");
    if (mode != nullptr && std::strcmp(mode, "fail") == 0) {
      h->Invoke(E_ACCESSDENIED, nullptr);
    } else {
      auto* env = new Env();
      h->Invoke(S_OK, env);
      env->Release();
    }
    h->Release();
  } else if (controllerWaiting != nullptr) {
    ControllerCompletedHandler* h = std::exchange(controllerWaiting, nullptr);
    Environment* env = std::exchange(controllerEnv, nullptr);
    auto* ctl = new Ctl(controllerParent, env);
    env->Release();
    h->Invoke(S_OK, ctl);
    ctl->Release();
    h->Release();
  }
}

HRESULT STDMETHODCALLTYPE View::AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                    AddScriptCompletedHandler* done) {
  record.script = script;
  if (done == nullptr) return S_OK;
  const char* mode = std::getenv("QC_FAKE_WEBVIEW");
  const std::string m = mode == nullptr ? "" : mode;
  if (m == "silent-script") return S_OK;
  if (m == "late-script") {
    done->AddRef();
    scriptWaiting = done;
    SetTimer(nullptr, 0, 200, confirmScriptLater);
    return S_OK;
  }
  confirmScript(done);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Env::CreateCoreWebView2Controller(HWND parent, ControllerCompletedHandler* done) {
  done->AddRef();
  AddRef();
  controllerWaiting = done;
  controllerParent = parent;
  controllerEnv = this;
  SetTimer(nullptr, 0, 10, answerLater);
  return S_OK;
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtimeType, LPCWSTR userDataFolder, IUnknown*, EnvironmentCompletedHandler* done) {
  record = Record{};
  record.userData = userDataFolder == nullptr ? L"" : userDataFolder;
  record.flags["runtimeType"] = runtimeType;
  const char* mode = std::getenv("QC_FAKE_WEBVIEW");
  if (mode != nullptr && std::strcmp(mode, "silent") == 0) return S_OK;
  done->AddRef();
  environmentWaiting = done;
  SetTimer(nullptr, 0, 10, answerLater);
  return S_OK;
}

// What the window did: "userData", "script", "html", "reply" (the last answer to the page).
__declspec(dllexport) const wchar_t* fakeWebViewText(const char* name) {
  const std::string n = name;
  if (n == "userData") return record.userData.c_str();
  if (n == "script") return record.script.c_str();
  if (n == "html") return record.html.c_str();
  if (n == "reply") return record.reply.c_str();
  return L"";
}

// "devtools", "visible", "width", "height", "focus", "closed", "parent", "runtimeType"; -1 when never set.
// "liveEnvironments" and "liveControllers": how many exist now.
__declspec(dllexport) long long fakeWebViewFlag(const char* name) {
  if (std::string_view(name) == "liveEnvironments") return liveEnvironments;
  if (std::string_view(name) == "liveControllers") return liveControllers;
  auto it = record.flags.find(name);
  return it == record.flags.end() ? -1 : it->second;
}

// The page posts a text message; false when no view listens.
__declspec(dllexport) bool fakeWebViewPost(const wchar_t* text) { return liveView != nullptr && liveView->post(text); }
}
