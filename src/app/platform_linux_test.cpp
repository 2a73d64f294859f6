#include "app/platform_linux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/platform.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/paths.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

TEST(StartAtLogin, ExecArgumentsAreQuotedAsTheDesktopEntryFormatAsks) {
  struct {
    const char* arg;
    const char* want;
  } cases[] = {
      {"/opt/quillmaren/quillmaren-companion", R"("/opt/quillmaren/quillmaren-companion")"},
      {"/home/게임 폴더/q", R"("/home/게임 폴더/q")"},
      // Inside the quotes " ` $ \ take a backslash, which the file's string escaping doubles
      // together with the backslash that was there; % is doubled.
      {R"(/a"b`c$d\e%f)", R"("/a\\"b\\`c\\$d\\\\e%%f")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktopExecArgument(c.arg), c.want) << c.arg;
}

TEST(StartAtLogin, TheEntryInTheAutostartFolderComesAndGoes) {
  testing::TempDir dir;
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string restore = saved != nullptr ? saved : "";
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);

  EXPECT_FALSE(startsAtLogin());
  ASSERT_TRUE(setStartAtLogin(true));
  EXPECT_TRUE(startsAtLogin());
  const auto text = readFile(dir / "autostart" / "quillmaren-companion.desktop", 4096);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\n")) << *text;
  EXPECT_NE(text->find("\" --background\n"), std::string::npos) << *text;
  ASSERT_TRUE(setStartAtLogin(false));
  EXPECT_FALSE(startsAtLogin());
  EXPECT_TRUE(setStartAtLogin(false)) << "removing what is not there is no failure";

  if (saved != nullptr) {
    ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

// Sets environment variables for one test and puts the earlier values back afterwards.
class ScopedEnv {
 public:
  void set(const char* name, const std::string& value) {
    keep(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    keep(name);
    ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  void keep(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(OpenFolder, SaysWhyWhenNoFileManagerOpensTheFolder) {
  testing::TempDir dir;
  const std::string folder = pathText(dir.path());
  // A session without a desktop environment or any program registered for folders: the real
  // xdg-open finds nothing and says so.
  ScopedEnv env;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                           "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
    env.unset(name);
  env.set("XDG_DATA_HOME", pathText(dir / "data"));
  env.set("XDG_CONFIG_HOME", pathText(dir / "config"));
  env.set("PATH", "/usr/bin:/bin");

  SystemClock clock;
  auto opened = openFolder(folder, clock);
  ASSERT_FALSE(opened);
  EXPECT_EQ(
      opened.error().message(),
      "xdg-open 이 실패했습니다 (종료 상태 3: xdg-open: no method available for opening '" + folder + "')");

  // No opener at all.
  env.set("PATH", pathText(dir / "empty"));
  opened = openFolder(folder, clock);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().message().starts_with("xdg-open 을 실행하지 못했습니다 ("))
      << opened.error().message();

  // An opener that hands the folder on and ends.
  std::filesystem::create_directories(dir / "bin");
  ASSERT_TRUE(writeFileAtomic(dir / "bin" / "xdg-open", "#!/bin/sh\n[ -d \"$1\" ]\n"));
  std::filesystem::permissions(dir / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  env.set("PATH", pathText(dir / "bin") + ":/usr/bin:/bin");
  EXPECT_TRUE(openFolder(folder, clock));
  EXPECT_FALSE(openFolder(pathText(dir / "gone"), clock)) << "the opener's status counts";
}

}  // namespace
}  // namespace qc
