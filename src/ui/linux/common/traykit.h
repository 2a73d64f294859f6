#pragma once
// The program's side of the Linux tray kits: platformTrayKit() gives the desktop module's kit
// (tray/indicator_traykit.h) in a graphical session, else the headless kit here, which the
// program itself holds for machines without a graphical session. Private to the Linux build and
// its tests.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "ui/traykit.h"

namespace qc {

// DISPLAY or WAYLAND_DISPLAY names a desktop session (tray icon and dialogs can be tried).
bool haveGraphicalSession();

// The PNG bytes of the largest image in an icon file (a 256 x 256 entry wins). A PNG entry is
// checked and given back as it is; a bitmap entry must hold 32 bits per pixel and is converted.
// Anything else, or a truncated or inconsistent file, gives an error that says what is wrong.
Result<std::string> icoToPNG(std::string_view ico);

// A menu item as a kit holds it.
struct TrayItem {
  int id = 0;
  bool separator = false;
  std::string title;
  std::string tooltip;
  TrayKit::Callback onClick;
  bool enabled = true;
  bool checkable = false;  // a check item
  bool checked = false;
};

// No icon: run() calls onReady at once and then waits for quit(). The setters
// only keep their values.
class HeadlessTrayKit final : public TrayKit {
 public:
  HeadlessTrayKit();
  ~HeadlessTrayKit() override;

  void run(Callback onReady, Callback onExit) override;
  // There is no loop to join: the kit runs its own on a thread of its own, which the destructor
  // ends (as quit() does) and joins.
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
  void setLeftClick(Callback action) override;

  // What the setters were given.
  std::string tooltip() const;
  std::string title() const;
  std::size_t iconSize() const;
  std::vector<TrayItem> items() const;

 private:
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> quitRequested_{false};
  std::jthread registered_;

  mutable std::mutex mu_;  // guards the stored values below
  std::string tooltip_;
  std::string title_;
  std::size_t iconSize_ = 0;
  std::vector<TrayItem> items_;
  Callback leftClick_;
};

}  // namespace qc
