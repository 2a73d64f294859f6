#pragma once
// The notification-area icon kit: one icon with a tooltip and title, a menu of items that can
// be enabled and disabled and report clicks, a ready and an exit callback, and a quit request.
// One implementation per platform (a StatusNotifierItem or a headless kit on Linux, the shell's
// notification icon on Windows); tests script their own.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace qc {

class TrayKit {
 public:
  using Callback = std::function<void()>;

  virtual ~TrayKit() = default;

  // Shows the icon and runs the kit's own message loop on this thread. `onReady` runs once the
  // icon exists (on the loop's thread); after quit() the icon is removed, `onExit` runs once and
  // run() returns.
  virtual void run(Callback onReady, Callback onExit) = 0;

  // Like run(), on a thread that already runs a message loop of its own (the status window's):
  // returns at once; the callbacks run later on that thread. quit() then also ends that loop.
  virtual void registerOn(Callback onReady, Callback onExit) = 0;

  // Asks the kit to remove the icon, run the exit callback and end its loop. Callable from any
  // thread, more than once; only the first call counts.
  virtual void quit() = 0;

  // The icon from the bytes of an icon file (.ico, one 256 x 256 32-bit image).
  virtual void setIcon(std::string_view icoBytes) = 0;
  virtual void setTooltip(const std::string& text) = 0;
  virtual void setTitle(const std::string& text) = 0;

  // Appends a menu item; `onClick` runs on the kit's thread for each click of an enabled item
  // and must not block. Returns the item's id for setEnabled.
  virtual int addItem(const std::string& title, const std::string& tooltip, Callback onClick) = 0;
  virtual void addSeparator() = 0;
  virtual void setEnabled(int item, bool enabled) = 0;

  // Appends a menu item that shows a check mark when `checked`. A click does not change the
  // mark by itself: `onClick` runs and the owner sets the mark it wants with setChecked. Kits
  // without check marks give a plain item.
  virtual int addCheckItem(const std::string& title, const std::string& tooltip, bool /*checked*/,
                           Callback onClick) {
    return addItem(title, tooltip, std::move(onClick));
  }
  virtual void setChecked(int /*item*/, bool /*checked*/) {}

  // Shows a desktop notice beside the icon (a notification on Linux desktops, the icon's balloon
  // on Windows) without waiting for it; kits without one ignore it. Callable from any thread.
  virtual void showNotice(const std::string& /*title*/, const std::string& /*body*/) {}

  // Replaces what a left click on the icon does (by default it opens the menu, where the
  // platform lets the kit tell the two apart).
  virtual void setLeftClick(Callback action) = 0;
};

// The kit of this platform. On Linux: the desktop's tray when a graphical session is there,
// else a headless kit without an icon whose loop ends on SIGINT or SIGTERM as if quit() had
// been called. Every setter is safe to call from any thread once onReady has run.
std::unique_ptr<TrayKit> platformTrayKit();

// Runs the kit's loop on this thread (run()) until quit() or a stop request on `stop` (the
// program's stop signal, which SIGINT and SIGTERM request too), which quits the kit as quit()
// does from whatever thread requests it.
void runKit(TrayKit& kit, std::stop_token stop, TrayKit::Callback onReady, TrayKit::Callback onExit);

}  // namespace qc
