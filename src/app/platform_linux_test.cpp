#include "app/platform_linux.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/platform.h"
#include "base/files.h"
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

}  // namespace
}  // namespace qc
