// The tray kit on the shell's notification icon (Shell_NotifyIconW): a hidden top-level window
// receives the icon's events, the menu's commands, the shell's "TaskbarCreated" broadcast and a
// close request from another program.
// Setters may be called from any thread: they update the state under the lock and post a message,
// and the kit's thread hands the state to the shell.

#include "ui/windows/traykit.h"

#include <shellapi.h>

#include <cstdint>
#include <cstring>

#include "base/wide_windows.h"

namespace qc {

namespace {

constexpr UINT kUpdateMessage = WM_APP + 2;
constexpr UINT kQuitMessage = WM_APP + 3;
constexpr UINT kReadyMessage = WM_APP + 4;
constexpr UINT kIconId = 1;

// The shell keeps at most 127 UTF-16 units of a tooltip; a surrogate pair is never cut in two.
std::wstring tooltipText(std::wstring tip) {
  constexpr size_t kMax = 127;
  if (tip.size() > kMax) tip.resize(IS_HIGH_SURROGATE(tip[kMax - 1]) ? kMax - 1 : kMax);
  return tip;
}

std::uint32_t le16(std::string_view b, size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}
std::uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// An icon from the first image of an .ico file, at the size of small icons; null when the bytes
// are not an icon file.
HICON iconFromFile(std::string_view ico) {
  if (ico.size() < 6 + 16 || le16(ico, 0) != 0 || le16(ico, 2) != 1 || le16(ico, 4) == 0) return nullptr;
  std::uint32_t size = le32(ico, 6 + 8), offset = le32(ico, 6 + 12);
  if (offset > ico.size() || size > ico.size() - offset || size < 40) return nullptr;
  int side = GetSystemMetrics(SM_CXSMICON);
  return CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(ico.data() + offset)), size, TRUE,
                                  0x00030000, side, side, LR_DEFAULTCOLOR);
}

HICON builtInIcon() {
  // Icon resource 1 of the executable, else the system's application icon.
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

}  // namespace

WindowsTrayKit::WindowsTrayKit() : icon_(builtInIcon()) {}

WindowsTrayKit::~WindowsTrayKit() {
  if (HWND w = window_.load()) DestroyWindow(w);
  if (ownIcon_) DestroyIcon(icon_);
}

bool WindowsTrayKit::createWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WindowsTrayKit::windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kTrayWindowClass;
  RegisterClassExW(&wc);  // already registered by an earlier kit: fine
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  // A top-level window that is never shown: message-only windows miss the shell's broadcasts.
  HWND w = CreateWindowExW(0, kTrayWindowClass, L"Quillmaren Companion", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                           nullptr, instance, this);
  if (w == nullptr) return false;
  window_ = w;
  if (quitAsked_) post(kQuitMessage);  // quit() came before the window existed
  return true;
}

void WindowsTrayKit::post(UINT msg) {
  if (HWND w = window_.load()) PostMessageW(w, msg, 0, 0);
}

LRESULT CALLBACK WindowsTrayKit::windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* kit = reinterpret_cast<WindowsTrayKit*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  if (kit != nullptr && kit->window_.load() == w) return kit->handle(msg, wp, lp);
  return DefWindowProcW(w, msg, wp, lp);
}

LRESULT WindowsTrayKit::handle(UINT msg, WPARAM wp, LPARAM lp) {
  HWND w = window_.load();
  if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
    // Explorer restarted and lost every icon: add ours again.
    shown_ = false;
    addIcon();
    return 0;
  }
  switch (msg) {
    case kTrayCallbackMessage:
      switch (LOWORD(lp)) {
        case NIN_SELECT:
        case NIN_KEYSELECT: {
          Callback action;
          {
            std::lock_guard lock(mu_);
            action = leftClick_;
          }
          if (action) {
            action();
          } else {
            showMenu();
          }
          return 0;
        }
        case WM_CONTEXTMENU:
          showMenu();
          return 0;
      }
      return 0;
    case WM_COMMAND: {
      if (HIWORD(wp) != 0 || LOWORD(wp) < kTrayFirstCommand) break;
      size_t index = LOWORD(wp) - kTrayFirstCommand;
      Callback click;
      {
        std::lock_guard lock(mu_);
        // A disabled item does nothing, even when its command arrives by other means.
        if (index < items_.size() && items_[index].enabled) click = items_[index].onClick;
      }
      if (click) click();
      return 0;
    }
    case kUpdateMessage:
      updateIcon();
      return 0;
    case kReadyMessage:
      if (onReady_) onReady_();
      return 0;
    case kQuitMessage:
    // A close asked from outside (the setup program replacing or removing the program, which
    // finds this window by its class) is the menu's "종료".
    case WM_CLOSE:
      finish();
      return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

void WindowsTrayKit::addIcon() {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window_.load();
  nid.uID = kIconId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  nid.uCallbackMessage = kTrayCallbackMessage;
  {
    std::lock_guard lock(mu_);
    nid.hIcon = icon_;
    shownTooltip_ = tooltipText(tooltip_);
    std::memcpy(nid.szTip, shownTooltip_.c_str(), (shownTooltip_.size() + 1) * sizeof(wchar_t));
  }
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) return;  // no shell yet: "TaskbarCreated" will come
  nid.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &nid);
  shown_ = true;
}

void WindowsTrayKit::updateIcon() {
  if (!shown_) {
    addIcon();
    return;
  }
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window_.load();
  nid.uID = kIconId;
  nid.uFlags = NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  {
    std::lock_guard lock(mu_);
    nid.hIcon = icon_;
    shownTooltip_ = tooltipText(tooltip_);
    std::memcpy(nid.szTip, shownTooltip_.c_str(), (shownTooltip_.size() + 1) * sizeof(wchar_t));
  }
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void WindowsTrayKit::showNotice(const std::string& title, const std::string& body) {
  if (!shown_) return;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window_.load();
  nid.uID = kIconId;
  nid.uFlags = NIF_INFO;
  nid.dwInfoFlags = NIIF_INFO;
  // Cut to the fields' room (with the final zero), never inside a surrogate pair.
  auto copy = [](wchar_t* to, std::size_t room, std::wstring text) {
    if (text.size() >= room) {
      text.resize(room - 1);
      if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
    }
    std::memcpy(to, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  };
  copy(nid.szInfoTitle, std::size(nid.szInfoTitle), widen(title));
  copy(nid.szInfo, std::size(nid.szInfo), widen(body));
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

std::wstring WindowsTrayKit::shownTooltip() const {
  std::lock_guard lock(mu_);
  return shownTooltip_;
}

void WindowsTrayKit::showMenu() {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < items_.size(); ++i) {
      const Item& item = items_[i];
      if (item.title.empty()) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      } else {
        AppendMenuW(
            menu,
            MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED) | (item.checked ? MF_CHECKED : MF_UNCHECKED),
            kTrayFirstCommand + i, item.title.c_str());
      }
    }
  }
  HWND w = window_.load();
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if our window is in front.
  SetForegroundWindow(w);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, w, nullptr);
  PostMessageW(w, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

void WindowsTrayKit::finish() {
  if (finished_) return;
  finished_ = true;
  if (shown_) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window_.load();
    nid.uID = kIconId;
    Shell_NotifyIconW(NIM_DELETE, &nid);
    shown_ = false;
  }
  if (onExit_) onExit_();
  HWND w = window_.exchange(nullptr);
  if (w != nullptr) DestroyWindow(w);
  PostQuitMessage(0);  // ends the loop of this thread, ours or the window's
}

bool WindowsTrayKit::start(Callback onReady, Callback onExit) {
  onReady_ = std::move(onReady);
  onExit_ = std::move(onExit);
  if (!createWindow()) {
    if (onExit_) onExit_();
    return false;
  }
  addIcon();
  return true;
}

void WindowsTrayKit::run(Callback onReady, Callback onExit) {
  if (!start(std::move(onReady), std::move(onExit))) return;
  if (onReady_) onReady_();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  finish();  // the loop ended some other way (WM_QUIT from elsewhere)
}

void WindowsTrayKit::registerOn(Callback onReady, Callback onExit) {
  if (start(std::move(onReady), std::move(onExit))) post(kReadyMessage);
}

void WindowsTrayKit::quit() {
  if (quitAsked_.exchange(true)) return;
  post(kQuitMessage);
}

void WindowsTrayKit::setIcon(std::string_view icoBytes) {
  HICON icon = iconFromFile(icoBytes);
  if (icon == nullptr) return;  // unreadable bytes: the icon stays as it was
  {
    std::lock_guard lock(mu_);
    // The shell keeps its own copy of the icon, so the old handle can go once replaced.
    if (ownIcon_) DestroyIcon(icon_);
    icon_ = icon;
    ownIcon_ = true;
  }
  post(kUpdateMessage);
}

void WindowsTrayKit::setTooltip(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    tooltip_ = widen(text);
  }
  post(kUpdateMessage);
}

void WindowsTrayKit::setTitle(const std::string& text) {
  // The notification icon shows no title of its own: the text is only kept.
  std::lock_guard lock(mu_);
  title_ = widen(text);
}

int WindowsTrayKit::addItem(const std::string& title, const std::string& /*tooltip*/, Callback onClick) {
  // Menu items of the shell have no tooltips.
  std::lock_guard lock(mu_);
  items_.push_back(Item{widen(title), true, std::move(onClick)});
  return static_cast<int>(items_.size() - 1);
}

void WindowsTrayKit::addSeparator() {
  std::lock_guard lock(mu_);
  items_.push_back(Item{});
}

void WindowsTrayKit::setEnabled(int item, bool enabled) {
  std::lock_guard lock(mu_);
  if (item >= 0 && static_cast<size_t>(item) < items_.size()) items_[static_cast<size_t>(item)].enabled = enabled;
}

int WindowsTrayKit::addCheckItem(const std::string& title, const std::string& tooltip, bool checked,
                                 Callback onClick) {
  const int id = addItem(title, tooltip, std::move(onClick));
  setChecked(id, checked);
  return id;
}

void WindowsTrayKit::setChecked(int item, bool checked) {
  std::lock_guard lock(mu_);
  if (item >= 0 && static_cast<size_t>(item) < items_.size())
    items_[static_cast<size_t>(item)].checked = checked;
}

void WindowsTrayKit::setLeftClick(Callback action) {
  std::lock_guard lock(mu_);
  leftClick_ = std::move(action);
}

std::unique_ptr<TrayKit> platformTrayKit() { return std::make_unique<WindowsTrayKit>(); }

}  // namespace qc
