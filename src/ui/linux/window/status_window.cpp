#include "ui/linux/window/status_window.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "ui/bridge.h"
#include "ui/page.h"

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

// The script that defines the page's functions; their calls go to the tray process, which binds
// them to the program (bindPageFunctions) and answers.
std::string pageFunctionsScript() {
  ScriptBridge names;
  bindPageFunctions(names, {}, {}, {});
  return names.script();
}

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

}  // namespace

struct GtkStatusWindowParts {
  StatusWindowHooks hooks;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

GtkStatusWindow::GtkStatusWindow() : parts_(std::make_shared<GtkStatusWindowParts>()) {}

GtkStatusWindow::~GtkStatusWindow() {
  GtkStatusWindowParts& p = *parts_;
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
                     // The tray process answers, through the window process's socket.
                     if (parts->hooks.relay) parts->hooks.relay(text != nullptr ? text : "");
                     g_free(text);
                   }),
                   &p);
  if (!webkit_user_content_manager_register_script_message_handler(content, kMessageHandler)) {
    g_object_unref(content);
    return false;
  }
  for (const std::string& script : {std::string(kHostShim), pageFunctionsScript()}) {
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

std::unique_ptr<GtkStatusWindow> GtkStatusWindow::create(StatusWindowHooks hooks) {
  std::unique_ptr<GtkStatusWindow> self(new GtkStatusWindow());
  GtkStatusWindowParts& p = *self->parts_;
  p.hooks = std::move(hooks);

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
                     static_cast<GtkStatusWindow*>(data)->onClose();
                     return TRUE;  // the window stays; onClose decides what happens to it
                   }),
                   self.get());
  if (!buildView(p)) return nullptr;
  return self;
}

void GtkStatusWindow::onClose() {
  GtkStatusWindowParts& p = *parts_;
  // The window goes with its view and its WebKit processes; the tray process decides the rest.
  gtk_widget_hide(p.window);
  dropView(p);
  if (p.hooks.closed) p.hooks.closed();
}

void GtkStatusWindow::showNow() {
  GtkStatusWindowParts& p = *parts_;
  if (p.view == nullptr) return;  // closed: the process is ending
  gtk_widget_show(p.window);
  gtk_window_present(GTK_WINDOW(p.window));
}

bool GtkStatusWindow::shown() const { return gtk_widget_get_visible(parts_->window); }

bool GtkStatusWindow::hasView() const { return parts_->view != nullptr; }

void GtkStatusWindow::answer(const std::string& json) {
  // Only a JSON value reaches the page's script.
  if (!nlohmann::json::accept(json)) return;
  runScript("window.__companionAnswer(" + json + ");");
}

GtkWidget* GtkStatusWindow::widget() const { return parts_->window; }

void GtkStatusWindow::runScript(const std::string& script) {
  if (parts_->view == nullptr) return;
  webkit_web_view_evaluate_javascript(parts_->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace qc
