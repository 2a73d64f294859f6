#include "ui/linux/window/status_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/tasks.h"
#include "status/status.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "ui/bridge.h"
#include "ui/linux/tray/indicator_traykit.h"
#include "ui/linux/tray/window_process.h"
#include "ui/notices.h"
#include "ui/testing/close_window_linux.h"
#include "ui/testing/xembed_env_linux.h"
#include "ui/window_search.h"

namespace qc {
namespace {

using namespace std::chrono_literals;

// Runs the GTK loop on this thread until `done` holds; false after 60 s (a hang, not a slow
// machine: the web view's first start takes a few seconds).
template <class F>
bool pumpUntil(F done) {
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class LinuxWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(testenv::startPrivateDesktopOnce(), "");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
};

// Counts colours of the status page in a screenshot of the window's place on the screen.
struct PageColours {
  long background = 0;  // the page's near-black background
  long primary = 0;     // its green (logo, badge, buttons)
};

PageColours countColours(GdkPixbuf* shot) {
  PageColours c;
  const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_read_pixels(shot);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[0] < 16 && p[1] < 16 && p[2] < 20) ++c.background;
      if (p[0] < 60 && p[1] > 150 && p[2] > 100 && p[2] < 170) ++c.primary;
    }
  }
  return c;
}

// The window as the window process holds it: the page's calls go out through the relay and the
// answers come back into the page; here the test plays the tray process's bridge.
TEST_F(LinuxWindowTest, ShowsThePageRelaysItsCallsAndClosesWithItsView) {
  std::atomic<int> answered{0}, closes{0};
  std::vector<std::string> commands;
  std::mutex mu;  // guards commands
  ScriptBridge bridge;
  bindPageFunctions(
      bridge, [&] { ++answered; },
      [] {
        return std::string(
            R"({"version":"0.11.4","connection":"ready","watching":true,"starting":false,"busy":false,)"
            R"("folder":"/home/플레이어/Screenshots","pages":3,"rows":42,"problem":"",)"
            R"("paused":false,"keyStoreMissing":false,"trayMissing":false,"autostart":true})");
      },
      [&](const std::string& c) {
        std::lock_guard lock(mu);
        commands.push_back(c);
        return true;
      });
  GtkStatusWindow* shown = nullptr;
  auto window = GtkStatusWindow::create(StatusWindowHooks{
      .relay =
          [&](const std::string& message) {
            if (const std::optional<std::string> answer = bridge.answer(message)) shown->answer(*answer);
          },
      .closed = [&] { ++closes; },
  });
  ASSERT_TRUE(window);
  shown = window.get();
  GtkWidget* w = window->widget();
  window->showNow();
  ASSERT_TRUE(pumpUntil([&] { return answered >= 2; })) << "the page polls the state through the bridge";

  // Fixed size, the page's own title.
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(w)));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "Quillmaren Companion");
  GtkAllocation size;
  gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(w)), &size);
  EXPECT_EQ(size.width, kLinuxWindowWidth);
  EXPECT_EQ(size.height, kLinuxWindowHeight);

  // What the screen shows is the page, not an empty window. On a busy machine the page is drawn
  // a while after it first answers: the screen is looked at until it shows the page or the
  // wait is over, and the last look is kept.
  ASSERT_TRUE(pumpUntil([&] { return answered >= 3; }));
  GdkWindow* gdkWindow = gtk_widget_get_window(w);
  const std::filesystem::path shots = std::filesystem::path(QC_BIN_DIR).parent_path() / "window-shots";
  std::filesystem::create_directories(shots);
  PageColours colours;
  pumpUntil([&] {
    int x = 0, y = 0;
    gdk_window_get_origin(gdkWindow, &x, &y);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, kLinuxWindowWidth,
                                                 kLinuxWindowHeight);
    if (shot == nullptr) return false;
    gdk_pixbuf_save(shot, (shots / "linux-window.png").c_str(), "png", nullptr, nullptr);
    colours = countColours(shot);
    g_object_unref(shot);
    return colours.background > kLinuxWindowWidth * kLinuxWindowHeight / 3 && colours.primary > 200;
  });
  EXPECT_GT(colours.background, kLinuxWindowWidth * kLinuxWindowHeight / 3) << "the page's background";
  EXPECT_GT(colours.primary, 200) << "the page's green";

  // A command of the page reaches the program.
  window->runScript("window.companionCommand('watch');");
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard lock(mu);
    return !commands.empty();
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(commands, std::vector<std::string>{"watch"});
  }

  // Only a JSON value reaches the page as an answer: this one, run as a script, would send a
  // command.
  window->answer("0); window.companionCommand('stop'");
  for (int i = 0; i < 30; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(commands, std::vector<std::string>{"watch"}) << "text that is not JSON ran in the page";
  }

  // A close hides the window, ends its view and says so once.
  gtk_window_close(GTK_WINDOW(w));
  ASSERT_TRUE(pumpUntil([&] { return !gtk_widget_get_visible(w); }));
  EXPECT_FALSE(window->hasView());
  EXPECT_EQ(closes, 1);
}

// The tray's side of the window process: a close by the user tells the player where the program
// went only the first time ever; a second start brings the window back; without a tray a close
// ends the program.
TEST_F(LinuxWindowTest, ClosesGoToTheTraySecondStartsShowTheWindowAndWithoutATrayACloseQuits) {
  SystemClock clock;
  std::FILE* out = std::tmpfile();
  Logger log(clock, out);
  std::atomic<int> answered{0}, firstCloses{0};
  std::vector<std::string> commands, notes;
  auto window = std::make_unique<WindowProcess>(
      std::filesystem::path(QC_BIN_DIR) / "quillmaren-companion", log, clock, std::stop_token(),
      WindowHooks{
          .firstTrayNotice = [&] { return ++firstCloses == 1; },
          .alert = [&](const std::string& text) { notes.push_back(text); },
          .answered = [&] { ++answered; },
          .state = [] { return std::string(R"({"version":"0.11.4","connection":"ready"})"); },
          .command =
              [&](const std::string& c) {
                commands.push_back(c);
                return true;
              },
      });

  for (int close = 0; close < 2; ++close) {
    const int before = answered;
    window->Show();  // from any thread; here the loop's own
    ASSERT_TRUE(pumpUntil([&] { return window->shown() && answered > before; }));
    ASSERT_TRUE(pumpUntil([] { return testenv::closeWindowTitled(kStatusWindowTitleText); }));
    ASSERT_TRUE(pumpUntil([&] { return !window->shown(); }));
  }
  EXPECT_EQ(notes, std::vector<std::string>{kLinuxTrayNoticeMessage});
  EXPECT_TRUE(commands.empty()) << "a close with a tray must not end the program";

  // A second start asks the running instance to show its window.
  ASSERT_TRUE(window->listenForShowRequests());
  auto focused = std::async(std::launch::async, [] { return focusRunningWindow(); });
  ASSERT_TRUE(pumpUntil([&] { return focused.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(focused.get());
  EXPECT_TRUE(window->shown());

  // Without a tray, a close asks the program to end.
  window->setCloseQuits(true);
  ASSERT_TRUE(pumpUntil([] { return testenv::closeWindowTitled(kStatusWindowTitleText); }));
  ASSERT_TRUE(pumpUntil([&] { return !commands.empty(); }));
  EXPECT_EQ(commands, std::vector<std::string>{"quit"});
  EXPECT_EQ(notes.size(), 1u);
  window.reset();
  EXPECT_FALSE(focusRunningWindow()) << "no window listens once it is gone";
  std::fclose(out);
}

// WebKit's processes that still run under this process: started by the window process `pid`,
// or left behind by a window process that is gone (this process takes in its orphans, see
// takeInOrphans), from the process table.
int webKitProcesses(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (name) state ppid …"; the name may hold spaces and parentheses.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = stat.substr(open + 1, close - open - 1);
    char state = 0;
    long ppid = 0;
    std::istringstream rest(stat.substr(close + 1));
    rest >> state >> ppid;
    if ((ppid == ::getpid() || (pid > 0 && ppid == pid)) && name.starts_with("WebKit") && state != 'Z') ++n;
  }
  return n;
}

// Makes this process the one that inherits the orphans of its descendants, so that a WebKit
// process that outlives its window process shows up under this one.
void takeInOrphans() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

TEST_F(LinuxWindowTest, TheWindowInAProcessOfItsOwnRelaysThePageAndEndsWithTheTray) {
  // The real program started as the window process: the page's calls come here through the
  // socket, where the bridge answers them.
  SystemClock clock;
  std::FILE* out = std::tmpfile();
  Logger log(clock, out);
  std::atomic<int> answered{0}, firstCloses{0};
  std::vector<std::string> notes;
  auto window = std::make_unique<WindowProcess>(
      std::filesystem::path(QC_BIN_DIR) / "quillmaren-companion", log, clock, std::stop_token(),
      WindowHooks{
          .firstTrayNotice = [&] { return ++firstCloses == 1; },
          .alert = [&](const std::string& text) { notes.push_back(text); },
          .answered = [&] { ++answered; },
          .state =
              [] { return std::string(R"({"version":"0.11.4","connection":"ready","pages":3,"rows":42})"); },
      });
  EXPECT_FALSE(window->shown()) << "nothing runs before the window is shown";
  window->showNow();
  ASSERT_TRUE(window->shown());
  const pid_t first = window->processId();
  ASSERT_TRUE(pumpUntil([&] { return answered >= 2; })) << "the page asks for the state through the relay";
  window->showNow();
  EXPECT_EQ(window->processId(), first) << "showing again raises the running window";

  // The user closes the window: its process ends, the first close tells where the program went.
  ASSERT_TRUE(pumpUntil([] { return testenv::closeWindowTitled(kStatusWindowTitleText); }));
  ASSERT_TRUE(pumpUntil([&] { return !window->shown(); }));
  EXPECT_EQ(::kill(first, 0), -1) << "the window process is gone and reaped";
  EXPECT_EQ(notes, std::vector<std::string>{kLinuxTrayNoticeMessage});

  // Opened again: a new process, the page answered again.
  const int before = answered;
  window->Show();  // from any thread; here the loop's own
  ASSERT_TRUE(pumpUntil([&] { return window->shown() && answered > before; }));
  const pid_t second = window->processId();
  EXPECT_NE(second, first);

  // A window process that dies is a failing window: the tray goes on, and can open it again.
  ::kill(second, SIGKILL);
  ASSERT_TRUE(pumpUntil([&] { return !window->shown(); }));
  EXPECT_EQ(notes.size(), 1u) << "a crash is no close";
  window->showNow();
  ASSERT_TRUE(window->shown());
  const pid_t third = window->processId();
  ASSERT_TRUE(pumpUntil([&] { return answered > before + 1; }));

  // The tray quits: its window process ends with it.
  window.reset();
  EXPECT_EQ(::kill(third, 0), -1);
  const std::vector<std::string> lines = testing::logLines(out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "창 프로세스가 끝났습니다 — 트레이로 계속 실행합니다"), 1)
      << ::testing::PrintToString(lines);
  std::fclose(out);
}

TEST_F(LinuxWindowTest, TheWebViewAndItsProcessesLiveOnlyWhileTheWindowIsShown) {
  takeInOrphans();
  SystemClock clock;
  std::FILE* out = std::tmpfile();
  Logger log(clock, out);
  std::atomic<int> answered{0};
  auto window = std::make_unique<WindowProcess>(
      std::filesystem::path(QC_BIN_DIR) / "quillmaren-companion", log, clock, std::stop_token(),
      WindowHooks{
          .answered = [&] { ++answered; },
          .state =
              [] { return std::string(R"({"version":"0.11.4","connection":"ready","pages":3,"rows":42})"); },
      });
  // A start at login: a window to open later, and no WebKit process yet.
  EXPECT_FALSE(window->shown());
  ASSERT_TRUE(pumpUntil([] { return webKitProcesses(-1) == 0; })) << "left over from an earlier test";

  for (int opening = 1; opening <= 2; ++opening) {
    const int before = answered.load();
    window->Show();
    ASSERT_TRUE(pumpUntil([&] { return answered > before; }))
        << "opening " << opening << ": the page answers";
    EXPECT_TRUE(window->shown());
    const pid_t pid = window->processId();
    EXPECT_GE(webKitProcesses(pid), 1) << "the page runs in WebKit's web process";

    // Closing ends the view and every WebKit process with it.
    ASSERT_TRUE(pumpUntil([] { return testenv::closeWindowTitled(kStatusWindowTitleText); }));
    ASSERT_TRUE(pumpUntil([&] { return !window->shown(); }));
    EXPECT_TRUE(pumpUntil([&] { return webKitProcesses(pid) == 0; }))
        << webKitProcesses(pid) << " WebKit processes left";
    // Nothing calls the page while it is gone.
    const int closed = answered.load();
    for (int i = 0; i < 30; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(answered.load(), closed);
  }
  window.reset();
  std::fclose(out);
}

// Starts `argv` without waiting for it; the child dies with this process.
pid_t spawn(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

TEST_F(LinuxWindowTest, ATrayHostIsSeenOnlyWhileOneRuns) {
  // The private desktop has neither a StatusNotifierItem watcher nor an XEmbed tray.
  EXPECT_FALSE(trayHostPresent());

  // The watch on a window reports a missing host once its time is up.
  SystemClock clock;
  std::FILE* out = std::tmpfile();
  Logger log(clock, out);
  auto window = std::make_unique<WindowProcess>(std::filesystem::path(QC_BIN_DIR) / "quillmaren-companion",
                                                log, clock, std::stop_token(),
                                                WindowHooks{.state = [] { return std::string("{}"); }});
  std::atomic<int> missing{0};
  window->watchTrayHost(trayHostPresent, 500ms, [&] { ++missing; });
  ASSERT_TRUE(pumpUntil([&] { return missing == 1; }));

  // An XEmbed tray (trayer) owns the screen's tray selection while it runs.
  const pid_t trayer =
      spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64"});
  ASSERT_GT(trayer, 0);
  EXPECT_TRUE(pumpUntil([] { return trayHostPresent(); })) << "trayer (package trayer) did not take the tray";
  std::atomic<int> missingWithTray{0};
  window->watchTrayHost(trayHostPresent, 500ms, [&] { ++missingWithTray; });
  for (auto end = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < end;) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(missingWithTray, 0);
  ::kill(trayer, SIGTERM);
  ::waitpid(trayer, nullptr, 0);
  EXPECT_TRUE(pumpUntil([] { return !trayHostPresent(); }));
  EXPECT_EQ(missing, 1);
  window.reset();
  std::fclose(out);
}

// A StatusNotifierItem watcher with a host, as a desktop panel runs it, on the private session
// bus: on a connection and a task of its own (the tray library in this process talks to it over
// the bus), gone with the object.
class SniWatcher {
 public:
  SniWatcher() {
    std::promise<bool> owned;
    auto ownedFuture = owned.get_future();
    task_ = std::thread([this, &owned] { serve(owned); });
    ok_ = ownedFuture.wait_for(20s) == std::future_status::ready && ownedFuture.get();
  }
  ~SniWatcher() {
    if (loop_ != nullptr) {
      g_main_context_invoke(
          context_,
          [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    if (task_.joinable()) task_.join();
  }
  bool ok() const { return ok_; }
  // What RegisterStatusNotifierItem was given.
  std::vector<std::string> items() {
    std::lock_guard lock(mu_);
    return items_;
  }

 private:
  void serve(std::promise<bool>& owned) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, nullptr);
    g_free(address);
    static const char* kXml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* call, gpointer data) {
          auto* self = static_cast<SniWatcher*>(data);
          if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const gchar* item = nullptr;
            g_variant_get_child(params, 0, "&s", &item);
            std::lock_guard lock(self->mu_);
            self->items_.push_back(item != nullptr ? item : "");
          }
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
           gpointer data) -> GVariant* {
          auto* self = static_cast<SniWatcher*>(data);
          const std::string_view name = property;
          if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (name == "ProtocolVersion") return g_variant_new_int32(0);
          GVariantBuilder items;
          g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
          std::lock_guard lock(self->mu_);
          for (const std::string& i : self->items_) g_variant_builder_add(&items, "s", i.c_str());
          return g_variant_builder_end(&items);
        },
        nullptr,
        {}};
    const guint registered =
        bus == nullptr ? 0
                       : g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0],
                                                           &vtable, this, nullptr, nullptr);
    GVariant* reply = registered == 0
                          ? nullptr
                          : g_dbus_connection_call_sync(
                                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint answer = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    owned.set_value(answer == 1);  // 1: the primary owner
    g_main_loop_run(loop_);
    if (registered != 0) g_dbus_connection_unregister_object(bus, registered);
    if (bus != nullptr) {
      // Closing the connection gives the name back: the panel is gone.
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(info);
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::thread task_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool ok_ = false;
  std::mutex mu_;  // guards items_
  std::vector<std::string> items_;
};

TEST_F(LinuxWindowTest, AWindowStandsInForATrayThatComesLate) {
  // A start at login before the panel: no tray host at first, then one of either kind.
  enum class Host { xembed, sni };
  for (Host host : {Host::xembed, Host::sni}) {
    SCOPED_TRACE(host == Host::xembed ? "XEmbed tray (trayer)" : "StatusNotifierItem host");
    ASSERT_FALSE(trayHostPresent());
    WatchedFolder folder;
    SystemClock clock;
    std::FILE* out = std::tmpfile();
    Logger log(clock, out);
    Status status(folder, clock);
    std::vector<std::string> commands;
    auto window = std::make_unique<WindowProcess>(std::filesystem::path(QC_BIN_DIR) / "quillmaren-companion",
                                                  log, clock, std::stop_token(),
                                                  WindowHooks{
                                                      .state = [] { return std::string("{}"); },
                                                      .command =
                                                          [&](const std::string& c) {
                                                            commands.push_back(c);
                                                            return true;
                                                          },
                                                  });
    IndicatorTrayKit kit;
    std::atomic<bool> kitExited{false};
    kit.registerOn([] {}, [&] { kitExited = true; });

    // Started in the background: the window is made hidden, and opens for want of a tray.
    standInForMissingTray(*window, status, log, trayHostPresent, 500ms, 250ms);
    ASSERT_TRUE(pumpUntil([&] { return window->shown(); }));
    EXPECT_TRUE(window->closeQuits());
    EXPECT_TRUE(status.currentStatus().TrayMissing);

    // The panel comes: the icon goes there, the window hides, closing it only hides it.
    pid_t trayer = -1;
    std::unique_ptr<SniWatcher> sni;
    if (host == Host::xembed) {
      trayer =
          spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64"});
      ASSERT_GT(trayer, 0);
    } else {
      sni = std::make_unique<SniWatcher>();
      ASSERT_TRUE(sni->ok());
    }
    EXPECT_TRUE(pumpUntil([&] { return !window->shown(); })) << "the window opened for want of a tray stays";
    EXPECT_FALSE(window->closeQuits());
    EXPECT_FALSE(status.currentStatus().TrayMissing);
    if (host == Host::xembed) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      EXPECT_TRUE(pumpUntil([&] {
        GtkStatusIcon* icon = kit.fallbackIcon();
        return icon != nullptr && gtk_status_icon_is_embedded(icon);
      })) << "the icon did not go into the tray";
      G_GNUC_END_IGNORE_DEPRECATIONS
    } else {
      EXPECT_TRUE(pumpUntil([&] { return !sni->items().empty(); })) << "the icon did not register";
    }
    window->showNow();
    EXPECT_TRUE(pumpUntil([] { return testenv::closeWindowTitled(kStatusWindowTitleText); }));
    EXPECT_TRUE(pumpUntil([&] { return !window->shown(); }));
    EXPECT_TRUE(commands.empty()) << "a close with a tray must not end the program";
    EXPECT_EQ(testing::logLines(out),
              (std::vector<std::string>{
                  "트레이 아이콘을 보여 줄 곳이 없어 창으로 실행합니다 — 창을 닫으면 종료합니다",
                  "트레이 아이콘이 트레이에 나타났습니다 — 창을 닫으면 트레이로 숨깁니다"}));

    kit.quit();
    EXPECT_TRUE(pumpUntil([&] { return kitExited.load(); }));
    window.reset();
    if (trayer > 0) {
      ::kill(trayer, SIGTERM);
      ::waitpid(trayer, nullptr, 0);
    }
    sni.reset();
    EXPECT_TRUE(pumpUntil([] { return !trayHostPresent(); }));
    std::fclose(out);
  }
}

TEST_F(LinuxWindowTest, AWindowShownAtStartStaysWhenTheTrayComes) {
  WatchedFolder folder;
  SystemClock clock;
  std::FILE* out = std::tmpfile();
  Logger log(clock, out);
  Status status(folder, clock);
  auto window = std::make_unique<WindowProcess>(std::filesystem::path(QC_BIN_DIR) / "quillmaren-companion",
                                                log, clock, std::stop_token(),
                                                WindowHooks{.state = [] { return std::string("{}"); }});
  window->showNow();
  std::atomic<bool> trayThere{false};
  standInForMissingTray(
      *window, status, log, [&] { return trayThere.load(); }, 250ms, 250ms);
  ASSERT_TRUE(pumpUntil([&] { return window->closeQuits(); }));
  trayThere = true;
  ASSERT_TRUE(pumpUntil([&] { return !window->closeQuits(); }));
  EXPECT_TRUE(window->shown()) << "the player opened it; the tray's coming does not close it";
  EXPECT_FALSE(status.currentStatus().TrayMissing);
  std::fclose(out);
}

}  // namespace
}  // namespace qc

namespace qc {
namespace {

// A stand-in for the desktop's notification service on the private session bus: it owns
// org.freedesktop.Notifications on a task of its own and records every Notify call.
class NotificationServer {
 public:
  struct Notice {
    std::string app, summary, body;
  };

  NotificationServer() {
    std::promise<bool> owned;
    auto ownedFuture = owned.get_future();
    task_ = std::thread([this, &owned] { serve(owned); });
    ok_ = ownedFuture.wait_for(20s) == std::future_status::ready && ownedFuture.get();
  }
  ~NotificationServer() {
    if (loop_ != nullptr) {
      GMainLoop* loop = loop_;
      g_main_context_invoke(
          context_,
          [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop);
    }
    if (task_.joinable()) task_.join();
  }
  bool ok() const { return ok_; }
  std::vector<Notice> notices() {
    std::lock_guard lock(mu_);
    return notices_;
  }
  // From now on Notify calls are taken but not answered, as by a service that hangs.
  void hang() {
    std::lock_guard lock(mu_);
    hanging_ = true;
  }
  // Calls taken and not answered.
  int held() {
    std::lock_guard lock(mu_);
    return static_cast<int>(held_.size());
  }
  // Answers the held calls and every later one.
  void answer() {
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<NotificationServer*>(data);
          std::vector<GDBusMethodInvocation*> held;
          {
            std::lock_guard lock(self->mu_);
            self->hanging_ = false;
            held.swap(self->held_);
          }
          for (GDBusMethodInvocation* call : held)
            g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 1u));
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  void serve(std::promise<bool>& owned) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const char* kXml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* call, gpointer data) {
          auto* self = static_cast<NotificationServer*>(data);
          if (std::string_view(method) == "Notify") {
            const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
            g_variant_get_child(params, 0, "&s", &app);
            g_variant_get_child(params, 3, "&s", &summary);
            g_variant_get_child(params, 4, "&s", &body);
            {
              std::lock_guard lock(self->mu_);
              self->notices_.push_back({app, summary, body});
              if (self->hanging_) {
                self->held_.push_back(call);  // answered by answer(), or never
                return;
              }
            }
            g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 1u));
          } else if (std::string_view(method) == "GetCapabilities") {
            const gchar* caps[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
          } else {
            g_dbus_method_invocation_return_value(call,
                                                  g_variant_new("(ssss)", "stand-in", "qc", "1", "1.2"));
          }
        },
        nullptr,
        nullptr,
        {}};
    const guint registered = bus == nullptr ? 0
                                            : g_dbus_connection_register_object(
                                                  bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                                  &vtable, this, nullptr, nullptr);
    GVariant* reply = bus == nullptr
                          ? nullptr
                          : g_dbus_connection_call_sync(
                                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint answer = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    // 1: the primary owner now; 4: already (the session's connection is shared within the
    // process, and an earlier stand-in's name stays with it).
    owned.set_value(registered != 0 && (answer == 1 || answer == 4));
    g_main_loop_run(loop_);
    if (registered != 0) g_dbus_connection_unregister_object(bus, registered);
    if (bus != nullptr) g_object_unref(bus);
    g_dbus_node_info_unref(info);
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::thread task_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool ok_ = false;
  std::mutex mu_;  // guards notices_, hanging_, held_
  std::vector<Notice> notices_;
  bool hanging_ = false;
  std::vector<GDBusMethodInvocation*> held_;
};

TEST_F(LinuxWindowTest, DesktopNotificationsReachTheSessionsNotificationService) {
  EXPECT_FALSE(desktopNotification("제목", "본문", "")) << "no service on the private bus yet";
  NotificationServer server;
  ASSERT_TRUE(server.ok());
  EXPECT_TRUE(desktopNotification("업로드를 잠시 멈췄습니다",
                                  "업로드 멈춤: daily_limit — 21:30 에 다시 보냅니다", ""));
  const auto notices = server.notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].app, "Quillmaren Companion");
  EXPECT_EQ(notices[0].summary, "업로드를 잠시 멈췄습니다");
  EXPECT_EQ(notices[0].body, "업로드 멈춤: daily_limit — 21:30 에 다시 보냅니다");
}

// A notification service that takes a call and never answers it: the desktop kit's notices go
// through the Notifier's one thread, so the tasks that report (the pipeline, the uploader) go on
// at once; the notices that find no room wait for nobody and are dropped.
TEST_F(LinuxWindowTest, AHangingNotificationServiceStallsNoTask) {
  NotificationServer server;
  ASSERT_TRUE(server.ok());
  server.hang();
  FakeClock clock{TimePoint{}};
  TaskGroup tasks;  // the notice thread: joined once the service has answered, at the end
  {
    Notifier notifier(
        true, [](const NoticeText& n) { (void)desktopNotification(n.title, n.body, ""); },
        [] { return false; }, [] { return std::string("21:30"); }, clock, tasks);
    // A worker thread reports ten problems an hour apart each, while the service holds the first.
    std::thread worker([&] {
      notifier.notice(NoticeKind::uploadPaused, "업로드 멈춤: daily_limit");
      for (int i = 0; i < 200 && server.held() == 0; ++i) std::this_thread::sleep_for(50ms);
      for (int i = 1; i < 10; ++i) {
        clock.advance(1h);
        notifier.notice(NoticeKind::uploadPaused, "업로드 멈춤: " + std::to_string(i));
      }
    });
    worker.join();
    EXPECT_EQ(server.held(), 1) << "the worker finished while the service held the first notice";
    EXPECT_EQ(notifier.dropped(), 10 - 1 - kNoticeQueueRoom);

    server.answer();
    ASSERT_TRUE(notifier.waitIdle(60s));
    const auto notices = server.notices();
    ASSERT_EQ(notices.size(), 1 + kNoticeQueueRoom);
    EXPECT_EQ(notices[0].body,
              "업로드 멈춤: daily_limit — 21:30 에 다시 보냅니다\n처리한 스냅샷은 그때까지 보관합니다.");
    EXPECT_EQ(notices[1].body,
              "업로드 멈춤: 1 — 21:30 에 다시 보냅니다\n처리한 스냅샷은 그때까지 보관합니다.");

    // Quitting while the service hangs again does not wait for it.
    server.hang();
    clock.advance(1h);
    notifier.notice(NoticeKind::uploadBlocked, "차단");
    for (int i = 0; i < 200 && server.held() == 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(server.held(), 1);
  }
  EXPECT_EQ(server.held(), 1) << "the Notifier went away while its notice was held";
  server.answer();  // the notice thread, left running, ends once answered
}

}  // namespace
}  // namespace qc
