#pragma once
// The tray kit on the shell's notification icon. Declared here so that tests can drive it the
// way the shell does: through the messages of its hidden window.

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ui/traykit.h"

namespace qc {

// Class of the kit's hidden window, and the message the shell sends it for mouse and keyboard
// events on the icon (lParam's low word is the event, as with NOTIFYICON_VERSION_4).
inline constexpr const wchar_t* kTrayWindowClass = L"QuillmarenCompanionTray";
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
// Menu commands are this base plus the item's id.
inline constexpr UINT kTrayFirstCommand = 1000;

class WindowsTrayKit final : public TrayKit {
 public:
  WindowsTrayKit();
  ~WindowsTrayKit() override;

  void run(Callback onReady, Callback onExit) override;
  void registerOn(Callback onReady, Callback onExit) override;
  void quit() override;
  void setIcon(std::string_view icoBytes) override;
  void setTooltip(const std::string& text) override;
  void setTitle(const std::string& text) override;
  int addItem(const std::string& title, const std::string& tooltip, Callback onClick) override;
  void addSeparator() override;
  void setEnabled(int item, bool enabled) override;
  int addCheckItem(const std::string& title, const std::string& tooltip, bool checked,
                   Callback onClick) override;
  void setChecked(int item, bool checked) override;
  // The icon's balloon; nothing while the shell does not hold the icon.
  void showNotice(const std::string& title, const std::string& body) override;
  void setLeftClick(Callback action) override;

  // The hidden window, once run() or registerOn() made it.
  HWND window() const { return window_.load(); }
  // Whether the shell holds the icon now, and the tooltip it was last given.
  bool iconShown() const { return shown_.load(); }
  std::wstring shownTooltip() const;

 private:
  struct Item {
    std::wstring title;  // empty for a separator
    bool enabled = true;
    Callback onClick;
    bool checked = false;  // shows a check mark
  };

  static LRESULT CALLBACK windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  // Takes the callbacks, makes the window and adds the icon; false (after the exit callback)
  // when no window can be made.
  bool start(Callback onReady, Callback onExit);
  bool createWindow();
  void addIcon();
  void updateIcon();
  void showMenu();
  void finish();
  void post(UINT msg);

  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> shown_{false};
  std::atomic<bool> quitAsked_{false};
  bool finished_ = false;  // kit thread only
  UINT taskbarCreated_ = 0;
  Callback onReady_, onExit_;

  mutable std::mutex mu_;  // guards everything below
  std::vector<Item> items_;
  std::wstring tooltip_, title_, shownTooltip_;
  HICON icon_ = nullptr;
  bool ownIcon_ = false;  // icon_ was made from bytes and must be destroyed
  Callback leftClick_;
};

}  // namespace qc
