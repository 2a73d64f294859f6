// "로그인할 때 시작" end to end on the desktop's tray: the tray and its event loop, the GTK tray
// kit on the private desktop, and the program's own autostart entry in a private config folder.
// One click is one change, from the tray's check item and from the window's check box alike.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/platform.h"
#include "base/paths.h"
#include "pipeline/processed.h"
#include "server/key_store.h"
#include "server/server.h"
#include "server/testing/memory_store.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "ui/linux/tray/indicator_traykit.h"
#include "ui/page.h"
#include "ui/run_ui.h"
#include "ui/testing/xembed_env_linux.h"
#include "ui/tray.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LoginItemOnTheDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(testenv::startPrivateDesktopOnce(), "");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  LoginItemOnTheDesktop() : out_(std::tmpfile()), log_(clock_, out_) {
    ::setenv("XDG_CONFIG_HOME", pathText(dir_.path() / "config").c_str(), 1);
    fs::create_directories(shots_);
    config_.baseURL = "http://127.0.0.1:9";  // nothing is sent: the key is held, the outbox empty
    config_.outputDir = pathText(dir_.path() / "out");
    fs::create_directories(pathFromUTF8(config_.outputDir));
    (void)store_.Set("qdk_stored");
  }
  ~LoginItemOnTheDesktop() override {
    ::unsetenv("XDG_CONFIG_HOME");
    std::fclose(out_);
  }

  int count(const std::string& line) {
    const auto lines = testing::logLines(out_);
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  int loginLines() {
    int n = 0;
    for (const std::string& l : testing::logLines(out_))
      if (l.starts_with("로그인할 때 시작")) ++n;
    return n;
  }
  // The files of the autostart folder.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_.path() / "config" / "autostart", ec))
      names.push_back(pathText(e.path().filename()));
    return names;
  }

  testing::TempDir dir_;
  fs::path shots_ = dir_.path() / "shots";
  Config config_;
  SystemClock clock_;
  std::FILE* out_;
  Logger log_;
  WatchedFolder folder_{pathText(shots_)};
  Status status_{folder_, clock_,
                 StatusEvents{.watching = [this] { return watch_.running(); },
                              .haveKey = [this] { return server_.keys.haveKey(); }}};
  MemoryStore store_;
  std::stop_source quit_;
  Server server_{config_, clock_, log_, status_, store_, HttpClients(), quit_.get_token()};
  ProcessedRecord record_{dir_.path() / "out", clock_};
  watcher watch_{clock_, log_, record_, [](const fs::path&) -> Result<void> { return {}; },
                 quit_.get_token()};
  IndicatorTrayKit kit_;
  Tray tray_{TrayContext{
      .config = config_,
      .clock = clock_,
      .log = log_,
      .status = status_,
      .folder = folder_,
      .kit = kit_,
      .server = server_,
      .watch = watch_,
      .ensureFolder = [this] { return folder_.get(); },
      .scan = [](const fs::path&, const Listing&, TimePoint, std::stop_token) { return Listing{}; },
      .startsAtLogin = startsAtLogin,
      .setStartAtLogin = setStartAtLogin,
      .icon = trayIconICO(),
      .tick = 50ms,
      .quit = quit_,
  }};
};

using testing::eventually;

TEST_F(LoginItemOnTheDesktop, OneClickOnTheTrayOrInTheWindowIsOneChange) {
  std::thread worker([this] {
    // Whatever fails below, the program ends.
    struct QuitAtEnd {
      Tray& tray;
      ~QuitAtEnd() { tray.windowCommand("quit"); }
    } quitAtEnd{tray_};
    ASSERT_TRUE(eventually([&] { return !status_.currentStatus().Starting && watch_.running(); }));

    // The GTK check item the tray made.
    GtkWidget* item = nullptr;
    ASSERT_TRUE(testenv::waitOnGtkThread([&] {
      for (int id = 1; id < 20 && item == nullptr; ++id) {
        GtkWidget* w = kit_.itemWidget(id);
        if (w != nullptr && GTK_IS_CHECK_MENU_ITEM(w) &&
            std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(w))) == "로그인할 때 시작")
          item = w;
      }
      return item != nullptr;
    }));
    auto active = [&] {
      bool on = false;
      testenv::onGtkThread([&] { on = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)); },
                           G_PRIORITY_DEFAULT);
      return on;
    };
    // After a change: the event loop and the GTK thread have done what it caused. A runaway
    // toggle writes thousands of lines in this time.
    auto settled = [&] {
      std::this_thread::sleep_for(300ms);
      for (int i = 0; i < 5; ++i) testenv::onGtkThread([] {}, G_PRIORITY_DEFAULT);
    };
    EXPECT_FALSE(active());

    // The tray's item: a click turns the start at login on, a second one off.
    testenv::onGtkThread([&] { gtk_menu_item_activate(GTK_MENU_ITEM(item)); }, G_PRIORITY_DEFAULT);
    ASSERT_TRUE(eventually([&] { return count("로그인할 때 시작: 켬") >= 1; }));
    settled();
    ASSERT_EQ(loginLines(), 1) << ::testing::PrintToString(testing::logLines(out_));
    EXPECT_EQ(entries(), std::vector<std::string>{"quillmaren-companion.desktop"});
    EXPECT_TRUE(active());

    testenv::onGtkThread([&] { gtk_menu_item_activate(GTK_MENU_ITEM(item)); }, G_PRIORITY_DEFAULT);
    ASSERT_TRUE(eventually([&] { return count("로그인할 때 시작: 끔") >= 1; }));
    settled();
    ASSERT_EQ(loginLines(), 2) << ::testing::PrintToString(testing::logLines(out_));
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(active());

    // The window's check box sends its command; the tray's mark follows without a click of its own.
    ASSERT_TRUE(tray_.windowCommand("autostartOn"));
    ASSERT_TRUE(eventually([&] { return count("로그인할 때 시작: 켬") >= 2; }));
    settled();
    ASSERT_EQ(loginLines(), 3) << ::testing::PrintToString(testing::logLines(out_));
    EXPECT_EQ(entries(), std::vector<std::string>{"quillmaren-companion.desktop"});
    EXPECT_TRUE(active());

    ASSERT_TRUE(tray_.windowCommand("autostartOff"));
    ASSERT_TRUE(eventually([&] { return count("로그인할 때 시작: 끔") >= 2; }));
    settled();
    ASSERT_EQ(loginLines(), 4) << ::testing::PrintToString(testing::logLines(out_));
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(active());
  });
  runTrayOnly(tray_, kit_, TimePoint());
  worker.join();
  EXPECT_EQ(count("종료"), 1);
}

}  // namespace
}  // namespace qc
