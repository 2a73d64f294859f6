#pragma once
// Our own declarations of the few WebView2 COM interfaces the status window uses. A COM
// interface is a table of function pointers in a fixed order; the order, the calling convention
// and the parameter types below are those the runtime's objects have. Slots the window never
// calls are declared only to keep the later slots in their places, with plain pointer
// parameters. An interface ends at the last slot the window calls.

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

namespace qc::wv2 {

// The token an add_… event registration hands back.
struct EventToken {
  std::int64_t value;
};

// Interface ids of the handlers we implement (the runtime asks our objects for them).
inline constexpr IID kEnvironmentCompletedHandlerId = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr IID kControllerCompletedHandlerId = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr IID kWebMessageReceivedHandlerId = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr IID kAddScriptCompletedHandlerId = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};

struct Environment;
struct Controller;
struct WebView;
struct Settings;
struct WebMessageReceivedEventArgs;

struct EnvironmentCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Environment* environment) = 0;
};

struct ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Controller* controller) = 0;
};

struct WebMessageReceivedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender, WebMessageReceivedEventArgs* args) = 0;
};

struct AddScriptCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};

struct Environment : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, ControllerCompletedHandler* handler) = 0;
};

struct Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
  // reason: 0 programmatic, 1 next, 2 previous
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(WebView** view) = 0;
};

struct Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) = 0;
};

struct WebView : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(void* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                        AddScriptCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, void* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int format, void* stream, void* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(WebMessageReceivedHandler* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken token) = 0;
};

struct WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  // Fails when the page posted something other than a string.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

// The runtime's own entry point, exported by its EmbeddedBrowserWebView.dll: creates the
// environment and calls the handler with it. runtimeType 0 is an installed (Evergreen) runtime.
using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(bool checkRunningInstance, int runtimeType,
                                                        LPCWSTR userDataFolder, IUnknown* options,
                                                        EnvironmentCompletedHandler* handler);

}  // namespace qc::wv2
