#pragma once
// The two Linux tray kits behind platformTrayKit(): the desktop's tray through a
// StatusNotifierItem (with the library's XEmbed fallback), and a headless kit for machines
// without a graphical session. Private to the Linux build and its tests.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "ui/traykit.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkStatusIcon GtkStatusIcon;

namespace qc {

// DISPLAY or WAYLAND_DISPLAY names a desktop session (tray icon and dialogs can be tried).
bool haveGraphicalSession();

// The PNG bytes of the largest image in an icon file (a 256 x 256 entry wins). A PNG entry is
// checked and given back as it is; a bitmap entry must hold 32 bits per pixel and is converted.
// Anything else, or a truncated or inconsistent file, gives an error that says what is wrong.
Result<std::string> icoToPNG(std::string_view ico);

// Ends a kit's loop on SIGINT and SIGTERM. While an instance lives, both signals write one byte
// to the given descriptor (the loop's wake-up pipe) instead of ending the process; the previous
// dispositions come back when it is destroyed. Only one instance takes the signals at a time;
// a second one installs nothing.
class QuitSignals {
 public:
  explicit QuitSignals(int wakeFd);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  bool installed_ = false;
};

// Sends a desktop notification through the session's notification service (libnotify), with
// the image at `iconPath` when given; false when no service took it.
bool desktopNotification(const std::string& title, const std::string& body, const std::string& iconPath);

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

// No icon: run() calls onReady at once and then waits for quit(), SIGINT or SIGTERM. The setters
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
  std::thread registered_;

  mutable std::mutex mu_;  // guards the stored values below
  std::string tooltip_;
  std::string title_;
  std::size_t iconSize_ = 0;
  std::vector<TrayItem> items_;
  Callback leftClick_;
};

struct IndicatorCore;

// The desktop's tray: a StatusNotifierItem through libayatana-appindicator on GTK 3. Where no
// StatusNotifierItem host runs (or no session bus), the library falls back to an XEmbed tray
// icon (GtkStatusIcon). run() also ends on SIGINT and SIGTERM as if quit() had been called.
//
// Every GTK call happens on the thread that runs the GTK loop (the thread of run() or
// registerOn()); the setters keep their values under a lock and post one reconciliation to that
// thread, so they may be called from any thread. The kit holds the default main context from
// registerOn() until it has quit, which tells other threads that a loop owns GTK (the message
// box and folder picker rely on that).
//
// What shows of the tooltip: the item's title (the StatusNotifierItem "Title", which hosts such
// as Plasma show on hover) carries the tooltip text, or the title when no tooltip is set; the
// XEmbed fallback icon gets it as its real tooltip. Menu items carry their tooltips as GTK
// tooltips, which the fallback menu shows; hosts that draw the menu themselves do not.
//
// The left-click action replaces the menu only on the fallback icon: StatusNotifierItem hosts
// open the menu on a left click, and the library offers nothing else but a middle click bound
// to a visible menu item.
class IndicatorTrayKit final : public TrayKit {
 public:
  // GTK must be initialised (gtk_init_check) before.
  IndicatorTrayKit();
  ~IndicatorTrayKit() override;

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
  void showNotice(const std::string& title, const std::string& body) override;
  void setLeftClick(Callback action) override;

  // For tests. The path of the icon image last written (empty before setIcon); any thread.
  std::string iconFile() const;
  // The private folder that holds the icon images; any thread.
  std::string iconFolder() const;
  // On the GTK thread only: the menu item's widget (null before it is built), the fallback
  // icon (null unless the XEmbed fallback is in use) and the title the indicator carries.
  GtkWidget* itemWidget(int item) const;
  GtkStatusIcon* fallbackIcon() const;
  std::string indicatorTitle() const;

 private:
  std::shared_ptr<IndicatorCore> core_;
};

}  // namespace qc
