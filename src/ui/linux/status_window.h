#pragma once
// The status window on Linux: the built-in page in a WebKitGTK view, in a fixed-size GTK window
// that hides when closed (the program goes on in the tray) and is shown again from the tray or
// by a second start. Where no tray shows the icon, closing it ends the program instead.
// Everything here runs on the GTK thread unless said otherwise.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "status/status.h"
#include "ui/bridge.h"
#include "ui/linux/window_control.h"
#include "ui/tray.h"
#include "ui/windowguard.h"

typedef struct _GtkWidget GtkWidget;

namespace qc {

inline constexpr const char* kStatusWindowTitleText = "Quillmaren Companion";
// In GTK's logical pixels: GTK scales them for the display itself.
inline constexpr int kLinuxWindowWidth = 480;
inline constexpr int kLinuxWindowHeight = 620;

struct GtkStatusWindowParts;

class gtkStatusWindow final : public LinuxWindow {
 public:
  // Makes the window (not shown yet), with the page's view in it when `withView`. GTK must be
  // initialised. Null when WebKitGTK cannot make the view. The view, with its WebKit processes,
  // exists only while the window is shown: showing makes it (when it cannot, the window stays
  // hidden), closing to the tray destroys it. The page's state comes from the status record,
  // so nothing is lost.
  static std::unique_ptr<gtkStatusWindow> create(LinuxWindowHooks hooks, bool withView = true);
  ~gtkStatusWindow() override;
  gtkStatusWindow(const gtkStatusWindow&) = delete;
  gtkStatusWindow& operator=(const gtkStatusWindow&) = delete;

  // Shows the window; callable from any thread (the GTK thread does the work).
  void Show() override;
  // Shows the window and brings it to the front.
  void showNow() override;
  // Whether the page's view exists now.
  bool hasView() const;
  // Whether the window is on the screen (shown and not hidden by a close).
  bool shown() const override;
  // Hides the window as a close does while a tray holds the icon.
  void hide() override;

  GtkWidget* widget() const;
  ScriptBridge& bridge();
  // For tests: runs a script in the page.
  void runScript(const std::string& script);

 private:
  gtkStatusWindow();
  void onClose();

  std::shared_ptr<GtkStatusWindowParts> parts_;
};

}  // namespace qc
