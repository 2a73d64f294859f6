// The window process (see window_process.h): the status window with its page, whose bridge
// messages go to the tray process over the socket on kWindowProcessFd and whose answers come back
// the same way. It ends when the user closes the window, when the tray process closes its end,
// or on the program's stop signal. This is the window module's code.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string_view>

#include "ui/linux/desktop.h"
#include "ui/linux/status_window.h"
#include "ui/linux/window_relay.h"

namespace qc {

namespace {

struct ChildParts {
  int fd = -1;
  GMainLoop* loop = nullptr;
  gtkStatusWindow* window = nullptr;
  RelayReader reader;
};

// Writes the whole line (the socket blocks); false once the tray process is gone.
bool sendLine(int fd, const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void handleLine(ChildParts& c, const RelayLine& line) {
  if (line.kind == "show") {
    c.window->showNow();
  } else if (line.kind == "answer") {
    // Only a JSON value reaches the page's script; anything else is dropped.
    if (!nlohmann::json::accept(line.payload)) return;
    c.window->runScript("window.__companionAnswer(" + line.payload + ");");
  }
}

gboolean onReadable(gint fd, GIOCondition, gpointer data) {
  auto& c = *static_cast<ChildParts*>(data);
  if (readRelayLines(fd, c.reader, [&c](const RelayLine& line) { handleLine(c, line); }))
    return G_SOURCE_CONTINUE;
  // The tray process has closed its end (it quits, or hides the window): this one ends.
  g_main_loop_quit(c.loop);
  return G_SOURCE_REMOVE;
}

int runWindowProcess(int fd, std::stop_token stop) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  ChildParts c;
  c.fd = fd;
  c.loop = g_main_loop_new(nullptr, FALSE);
  std::unique_ptr<gtkStatusWindow> window = gtkStatusWindow::create(LinuxWindowHooks{
      .relay =
          [fd](const std::string& message) {
            (void)sendLine(fd, relayLine("message", relayMessage(message)));
          },
      .closed =
          [&c] {
            (void)sendLine(c.fd, relayLine("closed"));
            g_main_loop_quit(c.loop);
          },
  });
  if (!window) {
    g_main_loop_unref(c.loop);
    return 1;
  }
  c.window = window.get();
  window->showNow();
  (void)sendLine(fd, relayLine(window->shown() ? "shown" : "hidden"));
  const guint watch =
      g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, &c);
  {
    // A signal (the tray's SIGTERM) ends the loop as the end of the socket does. The quit goes
    // through the loop's queue, so that one that comes before the loop runs is not lost.
    std::stop_callback onStop(stop, [loop = c.loop] {
      g_idle_add_full(
          G_PRIORITY_HIGH,
          [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
          },
          g_main_loop_ref(loop), [](gpointer data) { g_main_loop_unref(static_cast<GMainLoop*>(data)); });
    });
    if (window->shown()) g_main_loop_run(c.loop);
  }
  g_source_remove(watch);
  window.reset();
  g_main_loop_unref(c.loop);
  ::close(fd);
  return 0;
}

const WindowModule kModule{
    .version = kDesktopModuleVersion,
    .runWindowProcess = runWindowProcess,
};

}  // namespace

}  // namespace qc

extern "C" __attribute__((visibility("default"))) const qc::WindowModule* qc_window_module() {
  return &qc::kModule;
}
