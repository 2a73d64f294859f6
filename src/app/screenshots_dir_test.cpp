#include "app/screenshots_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "base/files.h"
#include "base/paths.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

namespace fs = std::filesystem;

TEST(ScreenshotsDir, CandidatesInOrder) {
  testing::TempDir t;
  const fs::path reg = t / "reg", c86 = t / "C86", c = t / "C", d = t / "D", dg = t / "DGames", home = t / "home";
  const SearchRoots roots{reg, {c86, c, d, dg}, home, {home / ".wine", home / "Games" / "world-of-warcraft"}};
  auto make = [](const fs::path& p) { fs::create_directories(p); };
  const fs::path game = fs::path("World of Warcraft") / "_retail_" / "Screenshots";
  struct Case {
    const char* name;
    std::vector<fs::path> present;
    fs::path want;
  } cases[] = {
      {"nothing", {}, ""},
      {"only in a Wine prefix", {home / ".wine" / "drive_c" / "Program Files" / game}, home / ".wine" / "drive_c" / "Program Files" / game},
      {"Lutris prefix", {home / "Games" / "world-of-warcraft" / "drive_c" / "Program Files (x86)" / game},
       home / "Games" / "world-of-warcraft" / "drive_c" / "Program Files (x86)" / game},
      {"home before Wine", {home / game, home / ".wine" / "drive_c" / "Program Files (x86)" / game}, home / game},
      {"D:\\Games when nothing earlier", {dg / game, home / game}, dg / game},
      {"registry root with _retail_", {reg / "_retail_" / "Screenshots", c86 / game}, reg / "_retail_" / "Screenshots"},
      {"registry folder holding Screenshots wins", {reg / "Screenshots", reg / "_retail_" / "Screenshots", c86 / game},
       reg / "Screenshots"},
  };
  for (const auto& cs : cases) {
    fs::remove_all(t.path());
    fs::create_directories(t.path());
    for (const auto& p : cs.present) make(p);
    EXPECT_EQ(findScreenshotsDir(roots), pathText(cs.want)) << cs.name;
  }
  // A file is not a folder.
  fs::remove_all(t.path());
  fs::create_directories(home / "World of Warcraft" / "_retail_");
  ASSERT_TRUE(writeFileAtomic(home / game, "x"));
  EXPECT_EQ(findScreenshotsDir(roots), "");
}

TEST(ScreenshotsDir, RegistryOutputAndDialogScript) {
  const char* reg =
      "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft\r\n"
      "    InstallPath    REG_SZ    C:\\Program Files (x86)\\World of Warcraft\\_retail_\\  \r\n\r\n";
  EXPECT_EQ(installPathFromReg(reg), "C:\\Program Files (x86)\\World of Warcraft\\_retail_\\");
  EXPECT_EQ(installPathFromReg("ERROR: The system was unable to find the specified registry key or value."), "");
  EXPECT_EQ(pickFolderScript("Bob's 폴더"),
            "Add-Type -AssemblyName System.Windows.Forms;$d = New-Object System.Windows.Forms.FolderBrowserDialog;"
            "$d.Description = 'Bob''s 폴더';if ($d.ShowDialog() -eq 'OK') { [Console]::OutputEncoding = "
            "[Text.Encoding]::UTF8; $d.SelectedPath }");
}

TEST(ScreenshotsDir, ThePickerStartsNearestTheGame) {
  testing::TempDir t;
  const fs::path home = t / "home";
  const fs::path wine = home / ".wine" / "drive_c" / "Program Files (x86)";
  fs::create_directories(wine);
  fs::create_directories(home / "Games");
  const fs::path inWine = wine / "World of Warcraft" / "_retail_" / "Screenshots";
  const fs::path inHome = home / "World of Warcraft" / "_retail_" / "Screenshots";
  const fs::path elsewhere = t / "elsewhere" / "World of Warcraft" / "_retail_" / "Screenshots";
  struct {
    const char* name;
    std::vector<fs::path> candidates;
    fs::path want;
  } cases[] = {
      {"nothing of the game: home", {inHome}, home},
      {"the deepest existing folder on the way", {inHome, inWine}, wine},
      {"the parent itself when it exists", {inWine, inHome, home / "Games" / "x" / "Screenshots"}, wine},
      {"a candidate outside home whose folders are all missing", {elsewhere}, home},
      {"no candidates", {}, home},
  };
  for (const auto& c : cases) EXPECT_EQ(pickerStartFolder(c.candidates, home), c.want) << c.name;
  fs::create_directories(inWine.parent_path());
  EXPECT_EQ(pickerStartFolder({inWine}, home), inWine.parent_path()) << "_retail_ exists";
}

TEST(ScreenshotsDir, AChangedFolderReplacesTheOneSetOnlyWhenAUsableOneIsPicked) {
  testing::TempDir t;
  WatchedFolder folder;
  Status status(folder);
  std::FILE* out = std::tmpfile();
  SystemClock clock;
  Logger log(clock, out);
  const fs::path app = t / "app", first = t / "first", second = t / "second";
  for (const fs::path& p : {app, first, second}) fs::create_directories(p);
  ASSERT_TRUE(writeFileAtomic(app / ".env", "SAVE_RAW=1\nWOW_SCREENSHOTS_DIR=" + pathText(first) + "\n"));
  status.setScreenshotsDir(pathText(first));
  std::string answer;
  auto pick = [&](const std::string&) { return answer; };
  EXPECT_FALSE(changeScreenshotsDir(status, log, app, pick)) << "cancelled";
  answer = pathText(t / "missing");
  EXPECT_FALSE(changeScreenshotsDir(status, log, app, pick)) << "not a folder";
  EXPECT_EQ(status.screenshotsDir(), pathText(first));
  answer = pathText(second);
  EXPECT_TRUE(changeScreenshotsDir(status, log, app, pick));
  EXPECT_EQ(status.screenshotsDir(), pathText(second));
  EXPECT_EQ(*readFile(app / ".env", 1000), "SAVE_RAW=1\nWOW_SCREENSHOTS_DIR=" + pathText(second) + "\n");
  std::fclose(out);
}

TEST(ScreenshotsDir, PickedFolderIsUsedAndRemembered) {
  testing::TempDir t;
  WatchedFolder folder;
  Status status(folder);
  std::FILE* out = std::tmpfile();
  SystemClock clock;
  Logger log(clock, out);
  // Korean folder names: the answer, the setting, .env and the log keep them.
  const fs::path app = t / "앱 폴더", shots = t / "스크린샷";
  fs::create_directories(app);
  fs::create_directories(shots);
  // The game's screenshot in it tells the folder for what it is, whatever its name.
  ASSERT_TRUE(writeFileAtomic(shots / "WoWScrnShot_121426_213000.jpg", "x"));
  ASSERT_TRUE(writeFileAtomic(app / ".env", "WOW_SCREENSHOTS_DIR=/gone"));  // no final line break

  int asked = 0;
  std::string answer = "";
  auto pick = [&](const std::string& description) {
    ++asked;
    EXPECT_EQ(description, "WoW Screenshots 폴더를 선택하세요 (World of Warcraft\\_retail_\\Screenshots)");
    return answer;
  };
  EXPECT_FALSE(ensureScreenshotsDir(status, log, app, pick)) << "cancelled";
  EXPECT_EQ(status.lastProblem(), "Screenshots 폴더가 설정되지 않았습니다 — 감시를 눌러 다시 선택하세요");
  answer = pathText(t / "nope");
  EXPECT_FALSE(ensureScreenshotsDir(status, log, app, pick)) << "not a folder";
  // A folder whose name holds a line break. Windows allows no such name, so there it cannot
  // exist; the answer is refused all the same.
  const std::string smuggler = pathText(t / "a\nQUILLMAREN_URL=http");
  std::error_code ec;
  fs::create_directories(pathFromUTF8(smuggler), ec);
  answer = smuggler;
  EXPECT_FALSE(ensureScreenshotsDir(status, log, app, pick)) << "a line break would write another setting";

  answer = pathText(shots);
  EXPECT_TRUE(ensureScreenshotsDir(status, log, app, pick));
  EXPECT_EQ(status.screenshotsDir(), pathText(shots));
  EXPECT_EQ(*readFile(app / ".env", 1000), "WOW_SCREENSHOTS_DIR=" + pathText(shots))
      << "the remembered line is replaced, not appended to";
  EXPECT_NE(testing::readStream(out).find("Screenshots 폴더 설정: " + pathText(shots) + " (" +
                                          pathText(app / ".env") + " 에 기억)"),
            std::string::npos);
  EXPECT_TRUE(ensureScreenshotsDir(status, log, app, pick));
  EXPECT_EQ(asked, 4) << "a usable folder is not asked for again";
  std::fclose(out);
}

// Editors such as Notepad start a .env with a byte order mark and end lines with CR LF. A folder
// picked while the first line names an old one is what the next start reads.
TEST(ScreenshotsDir, PickedFolderReplacesTheFirstLineAfterAByteOrderMark) {
  testing::TempDir t;
  WatchedFolder folder;
  Status status(folder);
  std::FILE* out = std::tmpfile();
  SystemClock clock;
  Logger log(clock, out);
  const fs::path app = t / "app", shots = t / "Screenshots";
  fs::create_directories(app);
  fs::create_directories(shots);
  ASSERT_TRUE(writeFileAtomic(app / ".env", "\xEF\xBB\xBFWOW_SCREENSHOTS_DIR=C:\\gone\r\nSAVE_RAW=1\r\n"));
  ASSERT_TRUE(ensureScreenshotsDir(status, log, app, [&](const std::string&) { return pathText(shots); }));
  EXPECT_EQ(readFile(app / ".env", 1000).value_or(""),
            "\xEF\xBB\xBFWOW_SCREENSHOTS_DIR=" + pathText(shots) + "\r\nSAVE_RAW=1\r\n");

  struct Env final : Environment {
    std::map<std::string, std::string> vars;
    std::optional<std::string> get(const std::string& key) const override {
      auto it = vars.find(key);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void set(const std::string& key, const std::string& value) override { vars[key] = value; }
  } next;
  ASSERT_TRUE(loadEnv(app / ".env", next));
  EXPECT_EQ(next.get("WOW_SCREENSHOTS_DIR"), pathText(shots)) << "the next start uses the picked folder";
  std::fclose(out);
}

TEST(ScreenshotsDir, APickThatIsNotTheScreenshotsFolderIsMendedOrAskedAgainOnce) {
  testing::TempDir t;
  const fs::path app = t / "app", retail = t / "World of Warcraft" / "_retail_";
  const fs::path shots = retail / "Screenshots", named = t / "x" / "screenshots", withShot = t / "내 사진",
                 empty = t / "빈 폴더", other = t / "다른 폴더";
  for (const fs::path& p : {app, shots, named, withShot, empty, other}) fs::create_directories(p);
  ASSERT_TRUE(writeFileAtomic(withShot / "WoWScrnShot_010125_120000.png", "x"));
  const std::string first = "WoW Screenshots 폴더를 선택하세요 (World of Warcraft\\_retail_\\Screenshots)";
  const std::string again =
      "고른 폴더에 WoW 스크린샷이 없습니다 — Screenshots 폴더를 다시 선택하세요 "
      "(World of Warcraft\\_retail_\\Screenshots)";
  struct Case {
    const char* name;
    std::vector<fs::path> answers;   // what the picker gives, in turn; "" for a cancel
    std::string want;                // the folder set, empty when none
    std::vector<std::string> asked;  // the descriptions the picker was shown
    std::string logged;              // a line the log holds (empty: none checked)
  } cases[] = {
      {"the Screenshots folder itself", {shots}, pathText(shots), {first}, ""},
      {"its name in other letter case", {named}, pathText(named), {first}, ""},
      {"a folder holding the game's screenshots", {withShot}, pathText(withShot), {first}, ""},
      {"_retail_: its Screenshots folder, said so",
       {retail},
       pathText(shots),
       {first},
       "고른 폴더 안의 Screenshots 폴더를 씁니다: " + pathText(shots)},
      {"an empty folder: asked again, the second answer stands",
       {empty, other},
       pathText(other),
       {first, again},
       "주의: 고른 폴더에 WoW 스크린샷이 없어 다시 묻습니다: " + pathText(empty)},
      {"asked again, then _retail_", {empty, retail}, pathText(shots), {first, again}, ""},
      {"asked again, then cancelled", {empty, ""}, "", {first, again}, ""},
  };
  for (const Case& c : cases) {
    WatchedFolder folder;
    Status status(folder);
    std::FILE* out = std::tmpfile();
    SystemClock clock;
    Logger log(clock, out);
    std::vector<std::string> asked;
    auto pick = [&](const std::string& description) {
      asked.push_back(description);
      const std::size_t i = asked.size() - 1;
      return i < c.answers.size() ? pathText(c.answers[i]) : std::string();
    };
    EXPECT_EQ(ensureScreenshotsDir(status, log, app, pick), !c.want.empty()) << c.name;
    EXPECT_EQ(status.screenshotsDir(), c.want) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
    if (!c.logged.empty()) {
      const auto lines = testing::logLines(out);
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.logged), lines.end())
          << c.name << ": " << ::testing::PrintToString(lines);
    }
    std::fclose(out);
  }
}

TEST(ScreenshotsDir, DiscoveryLooksInThePrefixesPlayersUse) {
  testing::TempDir t;
  const fs::path home = t / "home";
  const fs::path game =
      fs::path("drive_c") / "Program Files (x86)" / "World of Warcraft" / "_retail_" / "Screenshots";
  struct Case {
    const char* name;
    fs::path prefix;  // under home; the game is installed in it
  } cases[] = {
      {"Wine's default prefix", ".wine"},
      {"Lutris' game prefix", fs::path("Games") / "world-of-warcraft"},
      {"Lutris' Battle.net prefix", fs::path("Games") / "battlenet"},
      {"a Bottles bottle", fs::path(".local") / "share" / "bottles" / "bottles" / "Battle.net"},
      {"Steam Proton's prefix of a game",
       fs::path(".steam") / "steam" / "steamapps" / "compatdata" / "2805730422" / "pfx"},
      {"the flatpak Lutris' Battle.net prefix",
       fs::path(".var") / "app" / "net.lutris.Lutris" / "Games" / "battlenet"},
      {"a bottle of the flatpak Bottles",
       fs::path(".var") / "app" / "com.usebottles.bottles" / "data" / "bottles" / "bottles" / "WoW"},
  };
  for (const Case& c : cases) {
    fs::remove_all(t.path());
    fs::create_directories(home / c.prefix / game);
    // Other prefixes without the game are passed over.
    fs::create_directories(home / ".local" / "share" / "bottles" / "bottles" / "A-empty" / "drive_c");
    fs::create_directories(home / ".steam" / "steam" / "steamapps" / "compatdata" / "1" / "pfx" / "drive_c");
    const SearchRoots roots{{}, {}, home, winePrefixes(home)};
    EXPECT_EQ(findScreenshotsDir(roots), pathText(home / c.prefix / game)) << c.name;
  }
  EXPECT_TRUE(winePrefixes({}).empty());
}

}  // namespace
}  // namespace qc
