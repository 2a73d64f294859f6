// Which roads of the real program load the desktop libraries: the loader's own record of every
// library it maps (LD_DEBUG=files, on standard error) is read after each run. The roads that
// need no desktop (help, the file road, the upload, the headless tray) load none, even in a
// graphical session; the tray road in one loads the desktop module, and without the module it
// goes on as the headless tray and still quits cleanly.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "testing/run.h"
#include "testing/temp_dir.h"
#include "ui/testing/xembed_env_linux.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kModule = "libquillmaren-desktop.so";

// The desktop libraries (and the module that brings them) the loader named in `loaderLog`.
std::vector<std::string> desktopLibraries(const std::string& loaderLog) {
  std::vector<std::string> found;
  for (const char* lib :
       {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libayatana-appindicator", "libnotify", kModule})
    if (loaderLog.find(std::string("file=") + lib) != std::string::npos ||
        loaderLog.find(std::string("/") + lib) != std::string::npos)
      found.push_back(lib);
  return found;
}

class DesktopLoad : public ::testing::Test {
 protected:
  // A copy of the program in a folder of its own, with the module beside it when `withModule`.
  void install(bool withModule) {
    fs::create_directories(appDir_);
    fs::create_directories(work_);
    fs::create_directories(shots_);
    fs::copy_file(fs::path(QC_BIN_DIR) / "quillmaren-companion", appDir_ / "quillmaren-companion");
    if (withModule) fs::copy_file(fs::path(QC_BIN_DIR) / kModule, appDir_ / kModule);
  }
  std::map<std::string, std::string> env(const std::string& display) const {
    std::map<std::string, std::string> e{
        {"LD_DEBUG", "files"},
        {"HOME", (dir_ / "home").string()},
        {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"OUTPUT_DIR", (dir_ / "out").string()},
        {"WOW_SCREENSHOTS_DIR", shots_.string()},
        {"QUILLMAREN_URL", "http://127.0.0.1:9"},
        // No credential store: the user's keyring is never read or written.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qc-no-bus"},
    };
    if (!display.empty()) e["DISPLAY"] = display;
    return e;
  }
  std::string log() const { return testing::slurp(dir_ / "out" / "companion.log"); }
  // Waits until the log holds `text`; false after a bound far beyond a slow start (a hang).
  bool waitForLog(const std::string& text) const {
    for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms))
      if (log().find(text) != std::string::npos) return true;
    return false;
  }
  // The tray road until it watches, then SIGTERM: its exit status and the loader's record.
  testing::RunResult runTrayUntilWatching(const std::string& display) {
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    testing::Spawned tray(appDir_ / "quillmaren-companion", {"--background"}, work_, env(display),
                          {"SAVE_RAW", "DELETE_SNAPSHOTS"});
    EXPECT_TRUE(waitForLog("감시 중: ")) << log();
    tray.signal(SIGTERM);
    return tray.finish();
  }
  std::string lastLogLine() const {
    std::string text = log();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto nl = text.rfind('\n');
    const std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
    // "YYYY-MM-DD HH:MM:SS text"
    return line.size() > 20 ? line.substr(20) : line;
  }

  testing::TempDir dir_;
  fs::path appDir_ = dir_ / "app";
  fs::path work_ = dir_ / "work";
  fs::path shots_ = dir_ / "shots";
};

TEST_F(DesktopLoad, RoadsWithoutADesktopLoadNoDesktopLibraryEvenWithADisplay) {
  install(/*withModule=*/true);
  ASSERT_TRUE(writeFileAtomic(work_ / "a.png", "not an image"));
  struct Case {
    const char* road;
    std::vector<std::string> args;
  };
  // A display name that nothing answers on: a road that tried the desktop would still map its
  // libraries before finding that out.
  for (const Case& c :
       {Case{"help", {"--help"}}, Case{"file road", {"a.png"}}, Case{"upload", {"--upload"}}}) {
    SCOPED_TRACE(c.road);
    const testing::RunResult r = testing::runProgram(appDir_ / "quillmaren-companion", c.args, work_,
                                                     env(":4711"), {"SAVE_RAW", "DELETE_SNAPSHOTS"});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    ASSERT_NE(r.err.find("file=libc.so"), std::string::npos) << "the loader kept no record";
    EXPECT_EQ(desktopLibraries(r.err), std::vector<std::string>{});
  }

  // The headless tray: no display at all.
  const testing::RunResult r = runTrayUntilWatching("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(desktopLibraries(r.err), std::vector<std::string>{});
  EXPECT_EQ(lastLogLine(), "종료");
}

TEST_F(DesktopLoad, TrayOnTheDesktopLoadsTheModuleAndWithoutItRunsHeadless) {
  ASSERT_EQ(testenv::startPrivateDesktopOnce(), "");
  const std::string display = std::getenv("DISPLAY");
  struct Case {
    const char* name;
    bool withModule;
  };
  for (const Case c : {Case{"module beside the program", true}, Case{"no module", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path());
    install(c.withModule);
    const testing::RunResult r = runTrayUntilWatching(display);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lastLogLine(), "종료");
    const bool missingLogged =
        log().find("데스크톱 모듈을 불러오지 못해 창과 트레이 아이콘 없이 실행합니다: ") != std::string::npos;
    if (c.withModule) {
      EXPECT_FALSE(missingLogged) << log();
      EXPECT_NE(desktopLibraries(r.err), std::vector<std::string>{});
      EXPECT_NE(r.err.find(kModule), std::string::npos);
    } else {
      EXPECT_TRUE(missingLogged) << log();
      EXPECT_EQ(desktopLibraries(r.err), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace qc
