// Which roads of the real program load the desktop libraries: the loader's own record of every
// library it maps (LD_DEBUG=files, on standard error) is read after each run. The roads that
// need no desktop (help, the file road, the upload, the headless tray) load none, even in a
// graphical session; the tray road in one loads the desktop module, and without the module it
// goes on as the headless tray and still quits cleanly.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <string_view>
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
constexpr const char* kWindowModule = "libquillmaren-window.so";

// The desktop libraries (and the modules that bring them) the loader named in `loaderLog`, in the
// lines of process `pid` (each line starts with its process's id; a window process the tray
// started writes there too), or of every process when `pid` is 0.
std::vector<std::string> desktopLibraries(const std::string& loaderLog, pid_t pid = 0) {
  const std::string prefix = std::to_string(pid) + ":";
  std::string mine;
  std::istringstream lines(loaderLog);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = std::min(line.find_first_not_of(' '), line.size());
    if (pid == 0 || std::string_view(line).substr(start).starts_with(prefix)) mine += line + "\n";
  }
  std::vector<std::string> found;
  for (const char* lib : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libayatana-appindicator", "libnotify",
                          "libGLX", kModule, kWindowModule})
    if (mine.find(std::string("file=") + lib) != std::string::npos ||
        mine.find(std::string("/") + lib) != std::string::npos)
      found.push_back(lib);
  return found;
}

class DesktopLoad : public ::testing::Test {
 protected:
  // A copy of the program in a folder of its own, with the modules beside it when `withModule`.
  void install(bool withModule) {
    fs::create_directories(appDir_);
    fs::create_directories(work_);
    fs::create_directories(shots_);
    fs::copy_file(fs::path(QC_BIN_DIR) / "quillmaren-companion", appDir_ / "quillmaren-companion");
    if (!withModule) return;
    for (const char* module : {kModule, kWindowModule})
      fs::copy_file(fs::path(QC_BIN_DIR) / module, appDir_ / module);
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
  // The tray road until it watches, then SIGTERM: its exit status and the loader's record, and
  // the tray's process id in `pid`.
  testing::RunResult runTrayUntilWatching(const std::string& display, pid_t& pid) {
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    testing::Spawned tray(appDir_ / "quillmaren-companion", {"--background"}, work_, env(display),
                          {"SAVE_RAW", "DELETE_SNAPSHOTS"});
    pid = tray.pid();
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
  pid_t pid = 0;
  const testing::RunResult r = runTrayUntilWatching("", pid);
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
    pid_t pid = 0;
    const testing::RunResult r = runTrayUntilWatching(display, pid);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lastLogLine(), "종료");
    const bool missingLogged =
        log().find("데스크톱 모듈을 불러오지 못해 창과 트레이 아이콘 없이 실행합니다: ") != std::string::npos;
    if (c.withModule) {
      EXPECT_FALSE(missingLogged) << log();
      // The tray's own process maps the desktop module, never WebKit: only a window's process
      // does (one may have started when no tray host showed up in time).
      const std::vector<std::string> tray = desktopLibraries(r.err, pid);
      EXPECT_NE(std::find(tray.begin(), tray.end(), kModule), tray.end()) << ::testing::PrintToString(tray);
      EXPECT_EQ(std::find(tray.begin(), tray.end(), "libwebkit2gtk"), tray.end())
          << ::testing::PrintToString(tray);
      // Nor does it load the system's OpenGL driver only to choose visuals.
      EXPECT_EQ(std::find(tray.begin(), tray.end(), "libGLX"), tray.end()) << ::testing::PrintToString(tray);
    } else {
      EXPECT_TRUE(missingLogged) << log();
      EXPECT_EQ(desktopLibraries(r.err, pid), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace qc
