#include "ui/linux/tray/window_control.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "ui/linux/common/desktop.h"

// Xlib names its result type with a macro, which would take the place of qc::Status below.
#undef Status

namespace qc {

namespace {

bool sniHostRegistered() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered =
      value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

bool xembedTrayPresent() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  const Atom atom = XInternAtom(x, selection.c_str(), False);
  return atom != None && XGetSelectionOwner(x, atom) != None;
}

}  // namespace

// The window's sources on the GTK loop: the tray host's timer and the show-request socket.
struct WindowServices {
  GSocketService* service = nullptr;
  std::string socketPath;
  guint trayTimer = 0;
};

LinuxWindow::LinuxWindow() : services_(std::make_unique<WindowServices>()) {}

LinuxWindow::~LinuxWindow() {
  WindowServices& p = *services_;
  if (p.trayTimer != 0) g_source_remove(p.trayTimer);
  if (p.service != nullptr) {
    g_socket_service_stop(p.service);
    g_socket_listener_close(G_SOCKET_LISTENER(p.service));
    g_object_unref(p.service);
    ::unlink(p.socketPath.c_str());
  }
}

bool LinuxWindow::listenForShowRequests() {
  WindowServices& p = *services_;
  p.socketPath = showRequestSocketPath();
  if (p.socketPath.empty()) return false;  // no folder of this user's own for it
  // This process holds the single-instance lock: a socket file left there belongs to an instance
  // that is gone.
  ::unlink(p.socketPath.c_str());
  GSocketAddress* address = g_unix_socket_address_new(p.socketPath.c_str());
  p.service = g_socket_service_new();
  const gboolean added =
      g_socket_listener_add_address(G_SOCKET_LISTENER(p.service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
  g_object_unref(address);
  if (!added) {
    g_object_unref(p.service);
    p.service = nullptr;
    return false;
  }
  g_signal_connect(
      p.service, "incoming",
      G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) -> gboolean {
        static_cast<LinuxWindow*>(data)->showNow();
        // One byte tells the second start that the window is shown.
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        g_output_stream_write(out, "1", 1, nullptr, nullptr);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
      }),
      this);
  g_socket_service_start(p.service);
  return true;
}

void LinuxWindow::watchTrayHost(std::function<bool()> present, std::chrono::milliseconds wait,
                                std::function<void()> missing, std::function<void()> found,
                                std::chrono::milliseconds recheck) {
  struct Watch {
    WindowServices* parts;
    std::function<bool()> present;
    std::function<void()> missing;
    std::function<void()> found;
    int pollsLeft;     // polls before the host counts as missing
    int recheckEvery;  // once missing: polls between two looks
    int tick = 0;
    bool reported = false;  // `missing` has run
  };
  constexpr guint kPollMs = 250;
  WindowServices& p = *services_;
  if (p.trayTimer != 0) g_source_remove(p.trayTimer);
  auto* watch = new Watch{&p,
                          std::move(present),
                          std::move(missing),
                          std::move(found),
                          std::max(1, static_cast<int>(wait.count() / kPollMs)),
                          std::max(1, static_cast<int>(recheck.count() / kPollMs))};
  p.trayTimer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPollMs,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        if (!w->reported) {
          if (w->present()) {
            w->parts->trayTimer = 0;
            return G_SOURCE_REMOVE;
          }
          if (--w->pollsLeft > 0) return G_SOURCE_CONTINUE;
          w->reported = true;
          if (w->missing) w->missing();
          return G_SOURCE_CONTINUE;
        }
        // A panel that starts late (at login the program may be first) still takes the icon.
        if (++w->tick % w->recheckEvery != 0 || !w->present()) return G_SOURCE_CONTINUE;
        w->parts->trayTimer = 0;
        if (w->found) w->found();
        return G_SOURCE_REMOVE;
      },
      watch, [](gpointer data) { delete static_cast<Watch*>(data); });
}

void standInForMissingTray(LinuxWindow& window, Status& status, Logger& log, std::function<bool()> present,
                           std::chrono::milliseconds wait, std::chrono::milliseconds recheck) {
  // Whether the window was opened because the tray was missing (it was hidden then); the GTK
  // thread alone reads and writes it.
  auto openedForTray = std::make_shared<bool>(false);
  window.watchTrayHost(
      std::move(present), wait,
      [&window, &status, &log, openedForTray] {
        log.line("트레이 아이콘을 보여 줄 곳이 없어 창으로 실행합니다 — 창을 닫으면 종료합니다");
        *openedForTray = !window.shown();
        status.setTrayMissing(true);
        window.setCloseQuits(true);
        window.showNow();
      },
      [&window, &status, &log, openedForTray] {
        log.line("트레이 아이콘이 트레이에 나타났습니다 — 창을 닫으면 트레이로 숨깁니다");
        status.setTrayMissing(false);
        window.setCloseQuits(false);
        if (*openedForTray) window.hide();
      },
      recheck);
}

bool trayHostPresent() { return sniHostRegistered() || xembedTrayPresent(); }

}  // namespace qc
