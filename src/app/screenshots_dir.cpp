#include "app/screenshots_dir.h"

#include <re2/re2.h>

#include <algorithm>
#include <fstream>

#include "app/platform.h"
#include "app/settings.h"
#include "base/paths.h"

namespace qc {

namespace fs = std::filesystem;

std::vector<fs::path> screenshotCandidates(const SearchRoots& roots) {
  std::vector<fs::path> out;
  if (!roots.registryPath.empty()) {
    out.push_back(roots.registryPath / "Screenshots");
    out.push_back(roots.registryPath / "_retail_" / "Screenshots");
  }
  for (const fs::path& root : roots.installRoots) out.push_back(root / "World of Warcraft" / "_retail_" / "Screenshots");
  if (!roots.home.empty()) out.push_back(roots.home / "World of Warcraft" / "_retail_" / "Screenshots");
  for (const fs::path& prefix : roots.winePrefixes) {
    for (const char* programs : {"Program Files (x86)", "Program Files"}) {
      out.push_back(prefix / "drive_c" / programs / "World of Warcraft" / "_retail_" / "Screenshots");
    }
  }
  return out;
}

bool isDir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string findScreenshotsDir(const SearchRoots& roots) {
  for (const fs::path& c : screenshotCandidates(roots)) {
    if (isDir(c)) return pathText(c);
  }
  return {};
}

namespace {

std::string_view trimSpaces(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string installPathFromReg(std::string_view output) {
  static const RE2 re(R"(InstallPath\s+REG_\w+\s+(.+))");
  std::string value;
  if (!RE2::PartialMatch(output, re, &value)) return {};
  return std::string(trimSpaces(value));
}

std::string pickFolderScript(std::string_view description) {
  std::string quoted;
  for (char c : description) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return "Add-Type -AssemblyName System.Windows.Forms;$d = New-Object System.Windows.Forms.FolderBrowserDialog;"
         "$d.Description = '" +
         quoted +
         "';if ($d.ShowDialog() -eq 'OK') { [Console]::OutputEncoding = [Text.Encoding]::UTF8; $d.SelectedPath }";
}

std::string pickedFolder(std::string_view output) { return std::string(trimSpaces(output)); }

namespace {

// The folders directly inside `dir`, by name; at most a few hundred (a prefix store, not a disk).
std::vector<fs::path> subfolders(const fs::path& dir) {
  constexpr std::size_t kMostFolders = 256;
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end && out.size() < kMostFolders;
       it.increment(ec)) {
    if (isDir(it->path())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<fs::path> winePrefixes(const fs::path& home) {
  if (home.empty()) return {};
  std::vector<fs::path> out = {home / ".wine"};
  // Lutris installs the game, or the Battle.net launcher that installs it, in a prefix of its own
  // under ~/Games; its flatpak keeps that under its own home.
  for (const fs::path& lutris : {home, home / ".var" / "app" / "net.lutris.Lutris"}) {
    out.push_back(lutris / "Games" / "world-of-warcraft");
    out.push_back(lutris / "Games" / "battlenet");
  }
  // Bottles: every bottle is a prefix; the flatpak's bottles live in its own data folder.
  for (const fs::path& bottles :
       {home / ".local" / "share" / "bottles" / "bottles",
        home / ".var" / "app" / "com.usebottles.bottles" / "data" / "bottles" / "bottles"}) {
    for (const fs::path& bottle : subfolders(bottles)) out.push_back(bottle);
  }
  // Steam's Proton keeps one prefix per game (a launcher added as a game of its own included).
  for (const fs::path& game : subfolders(home / ".steam" / "steam" / "steamapps" / "compatdata"))
    out.push_back(game / "pfx");
  return out;
}

SearchRoots localSearchRoots() {
  SearchRoots roots;
  roots.registryPath = pathFromUTF8(registryInstallPath());
  for (const std::string& r : installRoots()) roots.installRoots.push_back(pathFromUTF8(r));
  roots.home = pathFromUTF8(homeDir());
  roots.winePrefixes = winePrefixes(roots.home);
  return roots;
}

fs::path pickerStartFolder(const std::vector<fs::path>& candidates, const fs::path& home) {
  auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  fs::path best = home;
  for (const fs::path& c : candidates) {
    fs::path p = c.parent_path();
    while (!p.empty() && !isDir(p) && p.has_relative_path()) p = p.parent_path();
    if (!isDir(p)) continue;
    if (depth(p) > depth(best)) best = p;
  }
  return best;
}

namespace {

constexpr const char* kPickDescription =
    "WoW Screenshots 폴더를 선택하세요 (World of Warcraft\\_retail_\\Screenshots)";

// A line break in the name would smuggle further settings into .env: such a folder is refused.
bool usableAnswer(const std::string& answer) {
  return !answer.empty() && isDir(pathFromUTF8(answer)) && answer.find_first_of("\r\n") == std::string::npos;
}

constexpr const char* kPickAgainDescription =
    "고른 폴더에 WoW 스크린샷이 없습니다 — Screenshots 폴더를 다시 선택하세요 "
    "(World of Warcraft\\_retail_\\Screenshots)";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Whether a folder is the game's Screenshots folder by the look of it: its name, or a screenshot
// of the game in it (among its first few thousand entries).
bool looksLikeScreenshots(const fs::path& dir) {
  fs::path name = dir.filename();
  if (name.empty()) name = dir.parent_path().filename();  // a path ending in a separator
  if (equalsIgnoringCase(pathText(name), "Screenshots")) return true;
  constexpr int kMostEntries = 5000;
  int seen = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end && seen < kMostEntries;
       it.increment(ec), ++seen) {
    const std::string file = pathText(it->path().filename());
    if (file.size() > 12 && equalsIgnoringCase(std::string_view(file).substr(0, 12), "WoWScrnShot_"))
      return true;
  }
  return false;
}

// The folder a usable pick stands for: the pick itself when it looks like the game's Screenshots
// folder, else its Screenshots subfolder when there is one (the player picked _retail_), which
// is then said in the log. Empty when it is neither.
std::string screenshotsFolderOf(Logger& log, const std::string& answer) {
  const fs::path picked = pathFromUTF8(answer);
  if (looksLikeScreenshots(picked)) return answer;
  for (const char* sub : {"Screenshots", "screenshots"}) {
    if (isDir(picked / sub)) {
      const std::string inside = pathText(picked / sub);
      log.logf("고른 폴더 안의 Screenshots 폴더를 씁니다: {}", inside);
      return inside;
    }
  }
  return {};
}

// The folder to use for the player's first answer, asking once more with a warning when it is
// not the game's Screenshots folder by the look of it; the second answer is taken as it is (a
// fresh install has no screenshots yet). Empty when the player cancels or picks nothing usable.
std::string settlePick(Logger& log, std::string answer,
                       const std::function<std::string(const std::string&)>& pickFolder) {
  if (!usableAnswer(answer)) return {};
  if (std::string folder = screenshotsFolderOf(log, answer); !folder.empty()) return folder;
  log.logf("주의: 고른 폴더에 WoW 스크린샷이 없어 다시 묻습니다: {}", answer);
  answer = pickFolder(kPickAgainDescription);
  if (!usableAnswer(answer)) return {};
  std::string folder = screenshotsFolderOf(log, answer);
  return folder.empty() ? answer : folder;
}

// Sets the picked folder and remembers it in .env.
void usePickedFolder(Status& status, Logger& log, const fs::path& appDir, const std::string& answer) {
  std::error_code ec;
  fs::path folder = fs::absolute(pathFromUTF8(answer), ec);
  if (ec) folder = pathFromUTF8(answer);
  status.setScreenshotsDir(pathText(folder));
  const fs::path env = appDir / ".env";
  if (auto kept = rememberEnvSetting(env, "WOW_SCREENSHOTS_DIR", pathText(folder)); !kept) {
    log.logf("Screenshots 폴더 설정: {} ({} 에 기억하지 못했습니다: {})", pathText(folder), pathText(env),
             kept.error().message());
    return;
  }
  log.logf("Screenshots 폴더 설정: {} ({} 에 기억)", pathText(folder), pathText(env));
}

}  // namespace

bool ensureScreenshotsDir(Status& status, Logger& log, const fs::path& appDir,
                          const std::function<std::string(const std::string&)>& pickFolder) {
  const std::string current = status.screenshotsDir();
  if (!current.empty() && isDir(pathFromUTF8(current))) return true;
  const std::string answer = pickFolder ? settlePick(log, pickFolder(kPickDescription), pickFolder) : "";
  if (answer.empty()) {
    status.recordProblem(ProblemKind::folder,
                         "Screenshots 폴더가 설정되지 않았습니다 — 감시를 눌러 다시 선택하세요");
    return false;
  }
  usePickedFolder(status, log, appDir, answer);
  return true;
}

bool changeScreenshotsDir(Status& status, Logger& log, const fs::path& appDir,
                          const std::function<std::string(const std::string&)>& pickFolder) {
  const std::string first = pickFolder ? pickFolder(kPickDescription) : "";
  if (first.empty()) return false;
  const std::string answer = settlePick(log, first, pickFolder);
  if (answer.empty()) {
    log.line("Screenshots 폴더를 바꾸지 않았습니다: 쓸 수 없는 폴더입니다");
    return false;
  }
  usePickedFolder(status, log, appDir, answer);
  return true;
}

}  // namespace qc
