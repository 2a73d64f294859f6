#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "ui/linux/tray/indicator_traykit.h"

// GtkStatusIcon, which carries the XEmbed fallback, is deprecated in GTK 3 but is the only way to
// reach an XEmbed tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace qc {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIndicatorId = "quillmaren-companion";
// Shown until the first icon is set; the icon stays hidden until onReady has returned, so this
// normally never shows.
constexpr const char* kPlaceholderIcon = "image-missing";

// A folder only this process uses for its icon images: under $XDG_RUNTIME_DIR when there is
// one, else the temporary folder.
std::string makeIconFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base = runtime != nullptr && *runtime != '\0' && fs::is_directory(runtime) ? runtime : "/tmp";
  std::string templ = base + "/quillmaren-tray-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) return {};
  return templ;
}

bool writeWhole(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

// The library's own fallback functions, kept when our indicator type overrides them.
GtkStatusIcon* (*gParentFallback)(AppIndicator*) = nullptr;
void (*gParentUnfallback)(AppIndicator*, GtkStatusIcon*) = nullptr;

GType indicatorType();

}  // namespace

// Everything the kit shares between the callers' threads and the GTK thread. Closures posted to
// the GTK thread and signal handlers hold a shared reference, so none outlives it.
struct IndicatorCore : std::enable_shared_from_this<IndicatorCore> {
  mutable std::mutex mu;  // guards the fields up to the GTK-thread-only block
  std::string iconFolder;
  std::string iconName;  // file name without ".png" in iconFolder; empty before setIcon
  int iconSerial = 0;
  std::string tooltip;
  std::string title;
  std::vector<TrayItem> items;
  TrayKit::Callback leftClick;
  TrayKit::Callback onReady;
  TrayKit::Callback onExit;
  bool started = false;        // registerOn() has been called
  bool quitRequested = false;  // quit() has been called
  bool live = false;           // the indicator exists and has not been torn down
  bool shown = false;          // onReady has returned: the icon may show
  bool syncPending = false;    // a reconciliation is posted and has not started

  // Touched on the GTK thread only.
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkStatusIcon* statusIcon = nullptr;  // the XEmbed fallback, while in use
  std::map<int, GtkWidget*> widgets;
  std::map<int, gulong> activateHandlers;  // each item's "activate" handler, by item id
  bool settingMark = false;                // sync() is setting a check mark: no click
  std::string appliedIcon, appliedTitle, appliedTooltip;
  bool appliedShown = false;
  bool tornDown = false;
  bool holdsContext = false;

  // Runs fn on the GTK thread, always later, never on the caller's stack: callers may hold
  // locks, and GTK objects may be in the middle of a signal.
  void post(void (*fn)(IndicatorCore&)) {
    struct Call {
      std::shared_ptr<IndicatorCore> core;
      void (*fn)(IndicatorCore&);
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* call = static_cast<Call*>(data);
          call->fn(*call->core);
          return G_SOURCE_REMOVE;
        },
        new Call{shared_from_this(), fn}, [](gpointer data) { delete static_cast<Call*>(data); });
  }

  // Under mu: asks for one reconciliation unless one is already waiting.
  void requestSyncLocked() {
    if (!live || syncPending) return;
    syncPending = true;
    post([](IndicatorCore& c) { c.sync(); });
  }

  void create();
  void sync();
  void teardown();
  void onFallback(GtkStatusIcon* icon);
  void onUnfallback();
  void onItemActivated(int id);
  void onIconActivated();
};

namespace {

struct ItemRef {
  std::weak_ptr<IndicatorCore> core;
  int id;
};

// The kit behind an indicator, while both live.
std::shared_ptr<IndicatorCore> coreOf(AppIndicator* indicator) {
  auto* ref = static_cast<std::weak_ptr<IndicatorCore>*>(g_object_get_data(G_OBJECT(indicator), "qc-core"));
  return ref != nullptr ? ref->lock() : nullptr;
}

GtkStatusIcon* fallbackOverride(AppIndicator* indicator) {
  GtkStatusIcon* icon = gParentFallback(indicator);
  if (auto core = coreOf(indicator)) core->onFallback(icon);
  return icon;
}

void unfallbackOverride(AppIndicator* indicator, GtkStatusIcon* icon) {
  if (auto core = coreOf(indicator); core != nullptr && core->statusIcon == icon) core->onUnfallback();
  gParentUnfallback(indicator, icon);
}

// An AppIndicator whose fallback icon the kit can reach: for its tooltip and its left click.
GType indicatorType() {
  static GType type = [] {
    GTypeQuery query;
    g_type_query(APP_INDICATOR_TYPE, &query);
    return g_type_register_static_simple(
        APP_INDICATOR_TYPE, "QcTrayIndicator", query.class_size,
        [](gpointer klass, gpointer) {
          auto* k = reinterpret_cast<AppIndicatorClass*>(klass);
          gParentFallback = k->fallback;
          gParentUnfallback = k->unfallback;
          k->fallback = fallbackOverride;
          k->unfallback = unfallbackOverride;
        },
        query.instance_size, nullptr, static_cast<GTypeFlags>(0));
  }();
  return type;
}

}  // namespace

void IndicatorCore::create() {
  {
    std::lock_guard lock(mu);
    if (live || tornDown) return;
  }
  // The library's fallback looks for the icon folder in the icon theme's search path and, when
  // it is missing, reads past the end of that list before adding it. Adding it here first keeps
  // that search inside the list; the fallback icon finds its image through it as well.
  std::string folder;
  {
    std::lock_guard lock(mu);
    folder = iconFolder;
  }
  if (!folder.empty()) gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folder.c_str());

  indicator = APP_INDICATOR(g_object_new(indicatorType(), "id", kIndicatorId, "category", "ApplicationStatus",
                                         "icon-name", kPlaceholderIcon, nullptr));
  g_object_set_data_full(G_OBJECT(indicator), "qc-core", new std::weak_ptr<IndicatorCore>(weak_from_this()),
                         [](gpointer ref) { delete static_cast<std::weak_ptr<IndicatorCore>*>(ref); });
  menu = gtk_menu_new();
  g_object_ref_sink(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));

  TrayKit::Callback ready;
  {
    std::lock_guard lock(mu);
    live = true;
    ready = std::move(onReady);
  }
  if (ready) ready();
  std::lock_guard lock(mu);
  shown = true;
  requestSyncLocked();
  if (quitRequested) post([](IndicatorCore& c) { c.teardown(); });
}

void IndicatorCore::sync() {
  std::string folder, icon, tip, ttl;
  std::vector<TrayItem> snapshot;
  bool show;
  {
    std::lock_guard lock(mu);
    syncPending = false;
    if (!live) return;
    folder = iconFolder;
    icon = iconName;
    tip = tooltip;
    ttl = title;
    snapshot = items;
    show = shown;
  }

  if (!icon.empty() && icon != appliedIcon) {
    // Icons are looked up by name in the folder; a new file name per icon keeps the icon theme's
    // cache from showing the old picture.
    app_indicator_set_icon_theme_path(indicator, folder.c_str());
    gtk_icon_theme_rescan_if_needed(gtk_icon_theme_get_default());
    app_indicator_set_icon_full(indicator, icon.c_str(), nullptr);
    appliedIcon = icon;
  }
  const std::string& shownTitle = tip.empty() ? ttl : tip;
  if (shownTitle != appliedTitle) {
    app_indicator_set_title(indicator, shownTitle.c_str());
    appliedTitle = shownTitle;
  }
  if (statusIcon != nullptr && tip != appliedTooltip) {
    gtk_status_icon_set_tooltip_text(statusIcon, tip.c_str());
    appliedTooltip = tip;
  }

  for (const TrayItem& item : snapshot) {
    auto found = widgets.find(item.id);
    GtkWidget* w = found != widgets.end() ? found->second : nullptr;
    if (w == nullptr) {
      if (item.separator) {
        w = gtk_separator_menu_item_new();
      } else {
        w = item.checkable ? gtk_check_menu_item_new_with_label(item.title.c_str())
                           : gtk_menu_item_new_with_label(item.title.c_str());
        if (!item.tooltip.empty()) gtk_widget_set_tooltip_text(w, item.tooltip.c_str());
        if (item.checkable) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
        activateHandlers[item.id] = g_signal_connect_data(
            w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
              auto* ref = static_cast<ItemRef*>(data);
              if (auto core = ref->core.lock()) core->onItemActivated(ref->id);
            }),
            new ItemRef{weak_from_this(), item.id},
            [](gpointer data, GClosure*) { delete static_cast<ItemRef*>(data); },
            static_cast<GConnectFlags>(0));
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
      gtk_widget_show(w);
      widgets[item.id] = w;
    }
    if (!item.separator && gtk_widget_get_sensitive(w) != item.enabled)
      gtk_widget_set_sensitive(w, item.enabled);
    // GTK flips the mark on every click and emits "activate" again when the mark is set from
    // here: the mark follows the kept state, and setting it is never a click. The item's own
    // handler is held back by its id (GLib before 2.78 matches nothing when asked to block by
    // signal id alone), and a click that arrives while the mark is being set is dropped.
    if (item.checkable && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) != item.checked) {
      const gulong handler = activateHandlers[item.id];
      if (handler != 0) g_signal_handler_block(w, handler);
      settingMark = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
      settingMark = false;
      if (handler != 0) g_signal_handler_unblock(w, handler);
    }
  }

  if (show && !appliedShown) {
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    appliedShown = true;
  }
}

void IndicatorCore::teardown() {
  if (tornDown) return;
  tornDown = true;
  TrayKit::Callback exitCallback;
  std::string folder;
  {
    std::lock_guard lock(mu);
    live = false;
    exitCallback = std::move(onExit);
    folder = iconFolder;
  }
  if (indicator != nullptr) {
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_set_data(G_OBJECT(indicator), "qc-core", nullptr);
    statusIcon = nullptr;
    g_object_unref(indicator);
    indicator = nullptr;
  }
  if (menu != nullptr) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    menu = nullptr;
    widgets.clear();
    activateHandlers.clear();
  }
  if (!folder.empty()) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  if (exitCallback) exitCallback();
  if (holdsContext) {
    g_main_context_release(g_main_context_default());
    holdsContext = false;
  }
  if (gtk_main_level() > 0) gtk_main_quit();
}

void IndicatorCore::onFallback(GtkStatusIcon* icon) {
  statusIcon = icon;
  appliedTooltip.clear();
  // The library's left-click handler opens the menu; ours runs the replaceable action first.
  g_signal_handlers_disconnect_matched(
      icon, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
      g_signal_lookup("activate", GTK_TYPE_STATUS_ICON), 0, nullptr, nullptr, indicator);
  g_signal_connect_data(
      icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
        if (auto core = static_cast<std::weak_ptr<IndicatorCore>*>(data)->lock()) core->onIconActivated();
      }),
      new std::weak_ptr<IndicatorCore>(weak_from_this()),
      [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<IndicatorCore>*>(data); },
      static_cast<GConnectFlags>(0));
  std::string tip;
  {
    std::lock_guard lock(mu);
    tip = tooltip;
  }
  gtk_status_icon_set_tooltip_text(icon, tip.c_str());
  appliedTooltip = tip;
}

void IndicatorCore::onUnfallback() { statusIcon = nullptr; }

void IndicatorCore::onItemActivated(int id) {
  if (settingMark) return;  // the kit itself set a check mark
  TrayKit::Callback click;
  {
    std::lock_guard lock(mu);
    if (!live) return;
    for (const TrayItem& item : items) {
      // A disabled item can still be activated by other means (keyboard accelerators, a host
      // that lags behind); its click is not delivered.
      if (item.id == id && item.enabled) click = item.onClick;
      // GTK has flipped a check mark on its own: put back the kept one until the owner says.
      if (item.id == id && item.checkable) requestSyncLocked();
    }
  }
  if (click) click();
}

void IndicatorCore::onIconActivated() {
  TrayKit::Callback action;
  {
    std::lock_guard lock(mu);
    if (!live) return;
    action = leftClick;
  }
  if (action) {
    action();
    return;
  }
  if (menu != nullptr && statusIcon != nullptr)
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, statusIcon, 1,
                   gtk_get_current_event_time());
}

IndicatorTrayKit::IndicatorTrayKit() : core_(std::make_shared<IndicatorCore>()) {
  core_->iconFolder = makeIconFolder();
}

IndicatorTrayKit::~IndicatorTrayKit() {
  // A kit that never quit leaves its GTK objects to the end of the process; its icon folder goes
  // now (teardown has removed it already when the kit quit).
  std::lock_guard lock(core_->mu);
  if (!core_->iconFolder.empty()) {
    std::error_code ec;
    fs::remove_all(core_->iconFolder, ec);
  }
}

void IndicatorTrayKit::registerOn(Callback onReady, Callback onExit) {
  std::lock_guard lock(core_->mu);
  if (core_->started) return;
  core_->started = true;
  core_->onReady = std::move(onReady);
  core_->onExit = std::move(onExit);
  // Holding the default context marks this thread as the one that owns GTK until the kit quits.
  core_->holdsContext = g_main_context_acquire(g_main_context_default());
  core_->post([](IndicatorCore& c) { c.create(); });
}

void IndicatorTrayKit::run(Callback onReady, Callback onExit) {
  registerOn(std::move(onReady), std::move(onExit));
  gtk_main();
  // The loop may also have been ended by someone else's gtk_main_quit: the exit callback still
  // runs, once.
  if (!core_->tornDown) core_->teardown();
}

void IndicatorTrayKit::quit() {
  std::lock_guard lock(core_->mu);
  if (core_->quitRequested) return;
  core_->quitRequested = true;
  // Before the indicator exists, create() sees the request and tears down after onReady.
  if (core_->live) core_->post([](IndicatorCore& c) { c.teardown(); });
}

void IndicatorTrayKit::setIcon(std::string_view icoBytes) {
  auto png = icoToPNG(icoBytes);
  if (!png) {
    g_warning("tray icon not changed: %s", png.error().message().c_str());
    return;
  }
  std::lock_guard lock(core_->mu);
  if (core_->iconFolder.empty()) {
    g_warning("tray icon not changed: no folder for the icon image");
    return;
  }
  std::string name = "icon-" + std::to_string(++core_->iconSerial);
  std::string path = core_->iconFolder + "/" + name + ".png";
  if (!writeWhole(path, *png)) {
    g_warning("tray icon not changed: cannot write %s", path.c_str());
    return;
  }
  if (!core_->iconName.empty()) {
    std::error_code ec;
    fs::remove(core_->iconFolder + "/" + core_->iconName + ".png", ec);
  }
  core_->iconName = name;
  core_->requestSyncLocked();
}

void IndicatorTrayKit::setTooltip(const std::string& text) {
  std::lock_guard lock(core_->mu);
  if (core_->tooltip == text) return;
  core_->tooltip = text;
  core_->requestSyncLocked();
}

void IndicatorTrayKit::setTitle(const std::string& text) {
  std::lock_guard lock(core_->mu);
  if (core_->title == text) return;
  core_->title = text;
  core_->requestSyncLocked();
}

int IndicatorTrayKit::addItem(const std::string& title, const std::string& tooltip, Callback onClick) {
  std::lock_guard lock(core_->mu);
  int id = static_cast<int>(core_->items.size()) + 1;
  core_->items.push_back(TrayItem{id, false, title, tooltip, std::move(onClick), true});
  core_->requestSyncLocked();
  return id;
}

void IndicatorTrayKit::addSeparator() {
  std::lock_guard lock(core_->mu);
  core_->items.push_back(TrayItem{static_cast<int>(core_->items.size()) + 1, true, {}, {}, {}, true});
  core_->requestSyncLocked();
}

void IndicatorTrayKit::setEnabled(int item, bool enabled) {
  std::lock_guard lock(core_->mu);
  if (item < 1 || item > static_cast<int>(core_->items.size())) return;
  TrayItem& it = core_->items[static_cast<std::size_t>(item - 1)];
  if (it.enabled == enabled) return;
  it.enabled = enabled;
  core_->requestSyncLocked();
}

int IndicatorTrayKit::addCheckItem(const std::string& title, const std::string& tooltip, bool checked,
                                   Callback onClick) {
  std::lock_guard lock(core_->mu);
  int id = static_cast<int>(core_->items.size()) + 1;
  core_->items.push_back(TrayItem{id, false, title, tooltip, std::move(onClick), true, true, checked});
  core_->requestSyncLocked();
  return id;
}

void IndicatorTrayKit::setChecked(int item, bool checked) {
  std::lock_guard lock(core_->mu);
  if (item < 1 || item > static_cast<int>(core_->items.size())) return;
  TrayItem& it = core_->items[static_cast<std::size_t>(item - 1)];
  if (it.checked == checked) return;
  it.checked = checked;
  core_->requestSyncLocked();
}

void IndicatorTrayKit::showNotice(const std::string& title, const std::string& body) {
  (void)desktopNotification(title, body, iconFile());
}

void IndicatorTrayKit::setLeftClick(Callback action) {
  std::lock_guard lock(core_->mu);
  core_->leftClick = std::move(action);
}

std::string IndicatorTrayKit::iconFile() const {
  std::lock_guard lock(core_->mu);
  return core_->iconName.empty() ? std::string() : core_->iconFolder + "/" + core_->iconName + ".png";
}

std::string IndicatorTrayKit::iconFolder() const {
  std::lock_guard lock(core_->mu);
  return core_->iconFolder;
}

GtkWidget* IndicatorTrayKit::itemWidget(int item) const {
  auto found = core_->widgets.find(item);
  return found != core_->widgets.end() ? found->second : nullptr;
}

GtkStatusIcon* IndicatorTrayKit::fallbackIcon() const { return core_->statusIcon; }

std::string IndicatorTrayKit::indicatorTitle() const {
  if (core_->indicator == nullptr) return {};
  const char* t = app_indicator_get_title(core_->indicator);
  return t != nullptr ? t : "";
}

bool desktopNotification(const std::string& title, const std::string& body, const std::string& iconPath) {
  // The notification service's Notify call, made directly so that its wait is bounded: a service
  // that takes the call and never answers holds the notice thread (and so a quit) for at most
  // kNoticeCallLimit, not for the bus's default of 25 s.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", "Quillmaren Companion", 0u, iconPath.c_str(), title.c_str(),
                    body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kNoticeCallLimit).count()),
      nullptr, &error);
  g_object_unref(bus);
  if (answer == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(answer);
  return true;
}

}  // namespace qc

G_GNUC_END_IGNORE_DEPRECATIONS
