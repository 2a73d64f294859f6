// The window module's table (libquillmaren-window.so): the window process (see
// ui/linux/tray/window_process.h for the tray's side) shows the status window with its page,
// whose bridge messages go to the tray process over the socket on kWindowProcessFd and whose
// answers come back the same way. It ends when the user closes the window, when the tray process
// closes its end, or on the program's stop signal.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <stop_token>

#include "ui/linux/common/desktop.h"
#include "ui/linux/common/relay.h"
#include "ui/linux/window/status_window.h"

namespace qc {

namespace {

struct ChildParts {
  int fd = -1;
  GMainLoop* loop = nullptr;
  GtkStatusWindow* window = nullptr;
  RelayReader reader;
  guint watch = 0;  // the socket's watch; 0 once it has removed itself
};

void handleLine(ChildParts& c, const RelayLine& line) {
  if (line.kind == "show") {
    c.window->showNow();
  } else if (line.kind == "answer") {
    c.window->answer(line.payload);
  }
}

gboolean onReadable(gint fd, GIOCondition, gpointer data) {
  auto& c = *static_cast<ChildParts*>(data);
  if (readRelayLines(fd, c.reader, [&c](const RelayLine& line) { handleLine(c, line); }))
    return G_SOURCE_CONTINUE;
  // The tray process has closed its end (it quits, or hides the window): this one ends.
  g_main_loop_quit(c.loop);
  c.watch = 0;
  return G_SOURCE_REMOVE;
}

int runWindowProcess(int fd, std::stop_token stop) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  ChildParts c;
  c.fd = fd;
  c.loop = g_main_loop_new(nullptr, FALSE);
  std::unique_ptr<GtkStatusWindow> window = GtkStatusWindow::create(StatusWindowHooks{
      .relay =
          [fd](const std::string& message) {
            (void)sendRelayLine(fd, relayLine("message", relayMessage(message)));
          },
      .closed =
          [&c] {
            (void)sendRelayLine(c.fd, relayLine("closed"));
            g_main_loop_quit(c.loop);
          },
  });
  if (!window) {
    g_main_loop_unref(c.loop);
    return 1;
  }
  c.window = window.get();
  window->showNow();
  (void)sendRelayLine(fd, relayLine(window->shown() ? "shown" : "hidden"));
  c.watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, &c);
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
  if (c.watch != 0) g_source_remove(c.watch);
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
