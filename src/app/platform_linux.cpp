#include "app/platform_linux.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "app/folders.h"
#include "app/platform.h"
#include "app/screenshots_dir.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/runtime_dir.h"
#include "base/text.h"
#include "ui/linux/common/desktop.h"
#include "ui/linux/common/traykit.h"
#include "ui/window_search.h"

namespace qc {

std::optional<std::string> ProcessEnvironment::get(const std::string& key) const {
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void ProcessEnvironment::set(const std::string& key, const std::string& value) {
  ::setenv(key.c_str(), value.c_str(), 1);
}

std::string appDir() {
  std::error_code ec;
  const std::filesystem::path exe = executablePath();
  if (exe.empty()) return ".";
  auto resolved = std::filesystem::canonical(exe, ec);
  return (ec ? exe : resolved).parent_path().string();
}

void alert(const std::string& text) {
  // The message box is the desktop module's: loaded for it when the road has not loaded it yet.
  if (haveGraphicalSession()) {
    if (const Result<const DesktopModule*> module = desktopModule(); module && (*module)->messageBox(text))
      return;
  }
  std::fprintf(stderr, "Quillmaren Companion: %s\n", text.c_str());
}

void alertUntil(const std::string& text, std::stop_token stop) {
  // The desktop's message box is shown on the tray's GTK loop, which ends with the quit: the
  // wait for the box ends with it.
  if (stop.stop_requested()) return;
  alert(text);
}

std::string registryInstallPath() { return {}; }

std::vector<std::string> installRoots() { return {}; }

std::string homeDir() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

bool folderWritable(const std::string& dir) {
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0;
}

UserFolders userFolders(const Environment& env) { return xdgFolders(env, homeDir()); }

std::string pickFolder(const std::string& description) {
  if (!haveGraphicalSession()) return {};
  // The description names the folder the Windows way; here the path reads with "/".
  std::string title = description;
  std::replace(title.begin(), title.end(), '\\', '/');
  // Wine prefixes live in hidden folders: the chooser shows them, and starts where the game most
  // likely is (not in "recent files", where a folder cannot be chosen).
  const std::filesystem::path start =
      pickerStartFolder(screenshotCandidates(localSearchRoots()), std::filesystem::path(homeDir()));
  const Result<const DesktopModule*> module = desktopModule();
  if (!module) return {};
  return (*module)->chooseFolder(title, start.string()).value_or(std::string());
}

namespace {

// The autostart folder of the desktop's session: $XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart.
std::filesystem::path autostartEntry() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base = config != nullptr && *config == '/'
                                   ? std::filesystem::path(config)
                                   : std::filesystem::path(homeDir()) / ".config";
  return base / "autostart" / "quillmaren-companion.desktop";
}

}  // namespace

std::string desktopExecArgument(std::string_view arg) {
  // Quoted as the desktop entry format asks (\ " ` $ escaped inside the quotes, % doubled), then
  // the whole string's backslashes escaped once more as the file's string values require.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string autostartEntryText(const std::string& exe) {
  return "[Desktop Entry]\nType=Application\nName=Quillmaren Companion\n"
         "Comment=WoW 스크린샷의 스냅샷을 Quillmaren 으로 올립니다\nExec=" +
         desktopExecArgument(exe) + " --background\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Result<void> openFolder(const std::string& folder, const Clock& clock, std::stop_token stop) {
  // xdg-open hands the folder to the desktop's file manager. Where none is registered it says so
  // on standard error and ends with a non-zero status: its end is awaited a short while to hear
  // that. One still running then has started something (without a desktop environment it runs
  // the file manager itself, in front) and is left to it.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(folder.c_str()), nullptr};
  // The file manager gets the environment as it was before the tray set its own.
  std::vector<std::string> env = childEnvironment();
  std::vector<gchar*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  GPid pid = 0;
  gint errFd = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, argv, envp.data(),
                                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                         G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_CLOEXEC_PIPES),
                                nullptr, nullptr, &pid, nullptr, nullptr, &errFd, &error)) {
    std::string why = error != nullptr ? error->message : "";
    g_clear_error(&error);
    return fail(fmt::format("xdg-open 을 실행하지 못했습니다 ({})", clipText(escapeControls(why))));
  }
  ::fcntl(errFd, F_SETFL, ::fcntl(errFd, F_GETFL) | O_NONBLOCK);
  std::string said;  // what it wrote on standard error, at most kSaidBytes
  constexpr std::size_t kSaidBytes = 4096;
  int status = 0;
  bool ended = false;
  const SteadyPoint until = clock.steadyNow() + kOpenerWait;
  while (!ended && !stop.stop_requested() && clock.steadyNow() < until) {
    pollfd p{errFd, POLLIN, 0};
    ::poll(&p, 1, 50);
    char buf[512];
    ssize_t n;
    while ((n = ::read(errFd, buf, sizeof buf)) > 0)
      if (said.size() < kSaidBytes) said.append(buf, std::min<std::size_t>(n, kSaidBytes - said.size()));
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  ::close(errFd);
  if (!ended) {
    // Reaped by the GTK loop's thread whenever it ends.
    g_child_watch_add(
        pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    return {};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // Its last line says why (the lines before name the programs it tried).
  std::string_view text = said;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  if (const auto nl = text.rfind('\n'); nl != std::string_view::npos) text.remove_prefix(nl + 1);
  const std::string code = WIFEXITED(status) ? fmt::format("종료 상태 {}", WEXITSTATUS(status))
                                             : fmt::format("신호 {}", WTERMSIG(status));
  if (text.empty()) return fail(fmt::format("xdg-open 이 실패했습니다 ({})", code));
  return fail(fmt::format("xdg-open 이 실패했습니다 ({}: {})", code, clipText(escapeControls(text))));
}

bool startsAtLogin() {
  std::error_code ec;
  return std::filesystem::is_regular_file(autostartEntry(), ec);
}

bool setStartAtLogin(bool on) {
  const std::filesystem::path entry = autostartEntry();
  std::error_code ec;
  if (!on) {
    std::filesystem::remove(entry, ec);
    return !ec;
  }
  const std::string exe = executablePath().string();
  if (exe.empty()) return false;
  std::filesystem::create_directories(entry.parent_path(), ec);
  return static_cast<bool>(writeFileAtomic(entry, autostartEntryText(exe)));
}

SingleInstance::~SingleInstance() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool SingleInstance::acquire() {
  auto folder = runtimeFolder(kRuntimeFolderName);
  if (!folder) {
    // Someone else's folder is never used: without it two instances may run, which is better
    // than none.
    problem_ =
        "주의: 이 사용자만의 잠금 폴더를 쓸 수 없어 중복 실행을 막지 않고, 두 번째 실행이 창을 열지 못합니다 "
        "(" +
        folder.error().message() + ")";
    return true;
  }
  const std::string path = (*folder / "QuillmarenSnapshotCompanion.lock").native();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return !held;
  }
  handle_ = fd;
  return true;
}

}  // namespace qc
