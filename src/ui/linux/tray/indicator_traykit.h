#pragma once
// The desktop's tray kit, part of the desktop module (libquillmaren-desktop.so) that the tray
// process loads in a graphical session, and the desktop notifications it shows.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "ui/linux/common/traykit.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkStatusIcon GtkStatusIcon;

namespace qc {

// How long a notice waits for the notification service to take it.
inline constexpr std::chrono::milliseconds kNoticeCallLimit{2000};

// Sends a desktop notification through the session's notification service (its D-Bus Notify
// call), with the image at `iconPath` when given; false when no service took it within
// kNoticeCallLimit.
bool desktopNotification(const std::string& title, const std::string& body, const std::string& iconPath);

struct IndicatorCore;

// The desktop's tray: a StatusNotifierItem through libayatana-appindicator on GTK 3. Where no
// StatusNotifierItem host runs (or no session bus), the library falls back to an XEmbed tray
// icon (GtkStatusIcon).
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
