#pragma once
// The status window on Linux, as the window process shows it (part of the window module,
// libquillmaren-window.so): the built-in page in a WebKitGTK view, in a fixed-size GTK window.
// The page's messages go out through `relay` unanswered (the tray process answers them, see
// ui/linux/tray/window_process.h) and come back through answer(); a close hides the window, ends
// the view and says so through `closed`, and the window process ends. Everything here runs on
// the GTK thread.

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace qc {

inline constexpr const char* kStatusWindowTitleText = "Quillmaren Companion";
// In GTK's logical pixels: GTK scales them for the display itself.
inline constexpr int kLinuxWindowWidth = 480;
inline constexpr int kLinuxWindowHeight = 620;

// What the window hands on to its process.
struct StatusWindowHooks {
  std::function<void(const std::string&)> relay;  // each message of the page
  std::function<void()> closed;                   // the user closed the window
};

struct GtkStatusWindowParts;

class GtkStatusWindow final {
 public:
  // Makes the window with the page's view in it (not shown yet). GTK must be initialised. Null
  // when WebKitGTK cannot make the view.
  static std::unique_ptr<GtkStatusWindow> create(StatusWindowHooks hooks);
  ~GtkStatusWindow();
  GtkStatusWindow(const GtkStatusWindow&) = delete;
  GtkStatusWindow& operator=(const GtkStatusWindow&) = delete;

  // Shows the window and brings it to the front.
  void showNow();
  // Whether the window is on the screen.
  bool shown() const;
  // Whether the page's view exists (from the start until the window is closed).
  bool hasView() const;
  // Gives the page the bridge's answer to one of its calls (a JSON value; anything else is
  // dropped).
  void answer(const std::string& json);

  GtkWidget* widget() const;
  // For tests: runs a script in the page.
  void runScript(const std::string& script);

 private:
  GtkStatusWindow();
  void onClose();

  std::shared_ptr<GtkStatusWindowParts> parts_;
};

}  // namespace qc
