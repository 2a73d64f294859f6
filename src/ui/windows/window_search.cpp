#include "ui/window_search.h"

#include <windows.h>

#include "ui/windows/status_window.h"
#include "ui/windows/webview_shell.h"

namespace qc {

std::uintptr_t ourWindow(bool thisProcessOnly) {
  HWND w = FindWindowW(kWebViewWindowClass, kStatusWindowTitle);
  if (w == nullptr) return 0;
  if (thisProcessOnly) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != GetCurrentProcessId()) return 0;
  }
  return reinterpret_cast<std::uintptr_t>(w);
}

bool focusRunningWindow() {
  HWND w = reinterpret_cast<HWND>(ourWindow(false));
  if (w == nullptr) return false;
  ShowWindow(w, SW_RESTORE);  // 9: shown, and restored when minimised
  SetForegroundWindow(w);
  return true;
}

void retireStrayWindow() {
  HWND w = reinterpret_cast<HWND>(ourWindow(true));
  if (w == nullptr) return;
  ShowWindow(w, SW_HIDE);  // 0
  SetWindowTextW(w, L"");
}

}  // namespace qc
