#include "app/screenshots_dir.h"

#include <re2/re2.h>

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

SearchRoots localSearchRoots() {
  SearchRoots roots;
  roots.registryPath = pathFromUTF8(registryInstallPath());
  for (const std::string& r : installRoots()) roots.installRoots.push_back(pathFromUTF8(r));
  roots.home = pathFromUTF8(homeDir());
  if (!roots.home.empty()) {
    roots.winePrefixes = {roots.home / ".wine", roots.home / "Games" / "world-of-warcraft"};
  }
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
  const std::string answer = pickFolder ? pickFolder(kPickDescription) : "";
  if (!usableAnswer(answer)) {
    status.recordProblem(ProblemKind::folder,
                         "Screenshots 폴더가 설정되지 않았습니다 — 감시를 눌러 다시 선택하세요");
    return false;
  }
  usePickedFolder(status, log, appDir, answer);
  return true;
}

bool changeScreenshotsDir(Status& status, Logger& log, const fs::path& appDir,
                          const std::function<std::string(const std::string&)>& pickFolder) {
  const std::string answer = pickFolder ? pickFolder(kPickDescription) : "";
  if (answer.empty()) return false;
  if (!usableAnswer(answer)) {
    log.line("Screenshots 폴더를 바꾸지 않았습니다: 쓸 수 없는 폴더입니다");
    return false;
  }
  usePickedFolder(status, log, appDir, answer);
  return true;
}

}  // namespace qc
