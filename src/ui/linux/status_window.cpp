#include "ui/linux/status_window.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include "ui/page.h"
#include "ui/window_search.h"

// Xlib names its result type with a macro, which would take the place of qc::Status below.
#undef Status

namespace qc {

namespace {

constexpr const char* kMessageHandler = "companion";

// Gives the page the host object that the bridge script expects (postMessage and a "message"
// listener, as the Windows web view has), carried by WebKit's script message handler one way
// and by a function the host calls with each answer the other way.
constexpr const char* kHostShim = R"js((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.companion;
  if (!handler) return;
  const listeners = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: (message) => handler.postMessage(message),
    addEventListener: (type, listener) => { if (type === "message") listeners.push(listener); },
  };
  Object.defineProperty(window, "__companionAnswer", {
    value: (data) => { for (const listener of listeners) listener({ data }); },
  });
})();
)js";

GdkPixbuf* logoPixbuf() {
  const std::string_view png = logoPNG();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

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

struct GtkStatusWindowParts {
  LinuxWindowHooks hooks;
  ScriptBridge bridge;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GSocketService* service = nullptr;
  std::string socketPath;
  guint trayTimer = 0;
};

gtkStatusWindow::gtkStatusWindow() : parts_(std::make_shared<GtkStatusWindowParts>()) {}

gtkStatusWindow::~gtkStatusWindow() {
  GtkStatusWindowParts& p = *parts_;
  if (p.trayTimer != 0) g_source_remove(p.trayTimer);
  if (p.service != nullptr) {
    g_socket_service_stop(p.service);
    g_socket_listener_close(G_SOCKET_LISTENER(p.service));
    g_object_unref(p.service);
    ::unlink(p.socketPath.c_str());
  }
  if (p.window != nullptr) gtk_widget_destroy(p.window);
}

namespace {

// Makes the web view with the page in it and puts it into the window. The view's web process
// (and WebKit's network process) exist only while the view does. False when WebKitGTK cannot
// make the view.
bool buildView(GtkStatusWindowParts& p) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     auto* parts = static_cast<GtkStatusWindowParts*>(data);
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     if (value == nullptr || !jsc_value_is_string(value)) return;
                     char* text = jsc_value_to_string(value);
                     const std::optional<std::string> answer =
                         parts->bridge.answer(text != nullptr ? text : "");
                     g_free(text);
                     if (!answer || parts->view == nullptr) return;
                     const std::string script = "window.__companionAnswer(" + *answer + ");";
                     webkit_web_view_evaluate_javascript(parts->view, script.c_str(), -1, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr);
                   }),
                   &p);
  if (!webkit_user_content_manager_register_script_message_handler(content, kMessageHandler)) {
    g_object_unref(content);
    return false;
  }
  for (const std::string& script : {std::string(kHostShim), p.bridge.script()}) {
    WebKitUserScript* user =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
  }

  // A web context of its own: when the view goes, the context goes with it and WebKit ends
  // the processes it started for it.
  WebKitWebContext* context = webkit_web_context_new();
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  if (view == nullptr) return false;
  p.view = WEBKIT_WEB_VIEW(view);
  // The page's background until the page is drawn, so that nothing light flashes on opening.
  const GdkRGBA background{9 / 255.0, 9 / 255.0, 11 / 255.0, 1.0};
  webkit_web_view_set_background_color(p.view, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(p.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is all there is: no navigation away from it (a dropped file, a link).
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri =
                         webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (uri != nullptr && std::string_view(uri) == "about:blank") return FALSE;
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);
  gtk_widget_set_size_request(view, kLinuxWindowWidth, kLinuxWindowHeight);
  gtk_container_add(GTK_CONTAINER(p.window), view);
  gtk_widget_show(view);
  webkit_web_view_load_html(p.view, pageHTML().c_str(), "about:blank");
  return true;
}

// Takes the view out of the window and destroys it; its processes end with it.
void dropView(GtkStatusWindowParts& p) {
  if (p.view == nullptr) return;
  GtkWidget* view = GTK_WIDGET(p.view);
  p.view = nullptr;
  gtk_widget_destroy(view);
}

}  // namespace

std::unique_ptr<gtkStatusWindow> gtkStatusWindow::create(LinuxWindowHooks hooks, bool withView) {
  std::unique_ptr<gtkStatusWindow> self(new gtkStatusWindow());
  GtkStatusWindowParts& p = *self->parts_;
  p.hooks = std::move(hooks);
  bindPageFunctions(p.bridge, p.hooks.answered, p.hooks.state, p.hooks.command);

  p.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(p.window);
  GtkWindow* window = GTK_WINDOW(p.window);
  gtk_window_set_title(window, kStatusWindowTitleText);
  gtk_window_set_wmclass(window, "quillmaren-companion", "Quillmaren Companion");
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(window, kLinuxWindowWidth, kLinuxWindowHeight);
  if (GdkPixbuf* icon = logoPixbuf()) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  g_signal_connect(p.window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<gtkStatusWindow*>(data)->onClose();
                     return TRUE;  // the window stays; onClose decides what happens to it
                   }),
                   self.get());
  if (withView && !buildView(p)) return nullptr;
  return self;
}

void gtkStatusWindow::onClose() {
  GtkStatusWindowParts& p = *parts_;
  if (closeQuits_.load()) {
    // Without a tray there is no way back to a hidden window: a close ends the program.
    if (p.hooks.command) p.hooks.command("quit");
    return;
  }
  gtk_widget_hide(p.window);
  // Hidden, the page is of no use: the view and its WebKit processes go until the next opening.
  dropView(p);
  try {
    if (p.hooks.firstTrayNotice && p.hooks.firstTrayNotice() && p.hooks.notify)
      p.hooks.notify(kLinuxTrayNoticeMessage);
  } catch (...) {
    // A failed notice must not take the window down; the window is hidden either way.
  }
}

namespace {

// Shows the window with the page, making the view first when the window was closed.
void present(GtkStatusWindowParts& p) {
  // Where the view cannot be made again the window stays hidden: the tray goes on as before.
  if (p.view == nullptr && !buildView(p)) return;
  gtk_widget_show(p.window);
  gtk_window_present(GTK_WINDOW(p.window));
}

}  // namespace

void gtkStatusWindow::Show() {
  std::weak_ptr<GtkStatusWindowParts> weak = parts_;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        if (auto parts = static_cast<std::weak_ptr<GtkStatusWindowParts>*>(data)->lock();
            parts && parts->window)
          present(*parts);
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<GtkStatusWindowParts>(std::move(weak)),
      [](gpointer data) { delete static_cast<std::weak_ptr<GtkStatusWindowParts>*>(data); });
}

void gtkStatusWindow::showNow() { present(*parts_); }

bool gtkStatusWindow::hasView() const { return parts_->view != nullptr; }

GtkWidget* gtkStatusWindow::widget() const { return parts_->window; }

ScriptBridge& gtkStatusWindow::bridge() { return parts_->bridge; }

void gtkStatusWindow::runScript(const std::string& script) {
  if (parts_->view == nullptr) return;
  webkit_web_view_evaluate_javascript(parts_->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

bool gtkStatusWindow::listenForShowRequests() {
  GtkStatusWindowParts& p = *parts_;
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
        static_cast<gtkStatusWindow*>(data)->showNow();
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

void gtkStatusWindow::watchTrayHost(std::function<bool()> present, std::chrono::milliseconds wait,
                                    std::function<void()> missing, std::function<void()> found,
                                    std::chrono::milliseconds recheck) {
  struct Watch {
    GtkStatusWindowParts* parts;
    std::function<bool()> present;
    std::function<void()> missing;
    std::function<void()> found;
    int pollsLeft;     // polls before the host counts as missing
    int recheckEvery;  // once missing: polls between two looks
    int tick = 0;
    bool reported = false;  // `missing` has run
  };
  constexpr guint kPollMs = 250;
  GtkStatusWindowParts& p = *parts_;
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

bool gtkStatusWindow::shown() const { return gtk_widget_get_visible(parts_->window); }

void gtkStatusWindow::hide() { gtk_widget_hide(parts_->window); }

void standInForMissingTray(gtkStatusWindow& window, Status& status, Logger& log,
                           std::function<bool()> present, std::chrono::milliseconds wait,
                           std::chrono::milliseconds recheck) {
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

std::unique_ptr<gtkStatusWindow> openLinuxStatusWindow(WindowGuard& guard, Logger& log, TimePoint now,
                                                       const std::function<void(const std::string&)>& notify,
                                                       LinuxWindowHooks hooks, bool withView) {
  std::unique_ptr<gtkStatusWindow> window = openGuardedWindow<gtkStatusWindow>(
      guard, log, now, notify, kLinuxTrayOnlyMessage,
      [&](std::string&) { return gtkStatusWindow::create(std::move(hooks), withView); });
  // No page will answer in this run until the player opens the window: the attempt ends here
  // cleanly, so that a start at login is not taken for a failed window next time.
  if (window && !withView) guard.windowCleanFailure();
  return window;
}

}  // namespace qc
