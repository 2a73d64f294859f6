#include "app/platform_linux.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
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
#include "base/runtime_dir.h"
#include "base/text.h"
#include "ui/linux/traykit.h"
#include "ui/window_search.h"

namespace qc {

namespace {

// Builds a dialog on the GTK thread, and reads its answer there when it is dismissed.
using MakeDialog = std::function<GtkWidget*()>;
using ReadAnswer = std::function<std::string(GtkWidget*, int response)>;

// True when another thread owns the default main context: the tray kit holds it on its GTK
// thread from the moment it is set up until it has quit, and a running GTK loop holds it too.
bool loopOnOtherThread() {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) return false;
  if (!g_main_context_acquire(context)) return true;
  g_main_context_release(context);
  return false;
}

// A dialog handed to the GTK thread, and the caller waiting for its answer.
struct DialogCall {
  MakeDialog make;
  ReadAnswer read;
  std::mutex mu;  // guards the fields below
  std::condition_variable cv;
  bool started = false;    // the GTK thread has taken the call
  bool abandoned = false;  // the caller stopped waiting before that
  bool done = false;
  bool shown = false;
  std::string answer;
};

void finishCall(DialogCall& call, bool shown, std::string answer) {
  std::lock_guard lock(call.mu);
  call.done = true;
  call.shown = shown;
  call.answer = std::move(answer);
  call.cv.notify_all();
}

// Runs on the GTK thread: shows the dialog without blocking that thread; the response ends it.
gboolean startDialog(gpointer data) {
  auto call = *static_cast<std::shared_ptr<DialogCall>*>(data);
  {
    std::lock_guard lock(call->mu);
    if (call->abandoned) return G_SOURCE_REMOVE;
    call->started = true;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    finishCall(*call, false, {});
    return G_SOURCE_REMOVE;
  }
  GtkWidget* dialog = call->make();
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto& call = *static_cast<std::shared_ptr<DialogCall>*>(data);
        // Answer first: destroying the dialog drops this handler and its data.
        std::string answer = call->read(GTK_WIDGET(dialog), response);
        std::shared_ptr<DialogCall> keep = call;
        gtk_widget_destroy(GTK_WIDGET(dialog));
        finishCall(*keep, true, std::move(answer));
      }),
      new std::shared_ptr<DialogCall>(call),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DialogCall>*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

// Shows a modal dialog and waits until it is dismissed; the answer, or nothing when no dialog
// could be shown. GTK is only touched on the thread that owns it: when a loop runs on another
// thread (the tray's), the dialog is handed over to that thread and this one waits; otherwise the
// dialog runs here.
std::optional<std::string> showDialog(const MakeDialog& make, const ReadAnswer& read) {
  if (!haveGraphicalSession()) return std::nullopt;
  if (loopOnOtherThread()) {
    auto call = std::make_shared<DialogCall>();
    call->make = make;
    call->read = read;
    g_idle_add_full(G_PRIORITY_DEFAULT, startDialog, new std::shared_ptr<DialogCall>(call),
                    [](gpointer data) { delete static_cast<std::shared_ptr<DialogCall>*>(data); });
    std::unique_lock lock(call->mu);
    while (!call->done) {
      // The loop may end while we wait (the program is quitting). A dialog it never took is
      // shown here instead; one it shows and can no longer answer counts as dismissed.
      if (call->cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return call->done; })) break;
      lock.unlock();
      bool loopGone = !loopOnOtherThread();
      lock.lock();
      if (!loopGone || call->done) continue;
      if (call->started) return std::string();
      call->abandoned = true;
      break;
    }
    if (call->done) return call->shown ? std::optional<std::string>(call->answer) : std::nullopt;
  }
  if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
  GtkWidget* dialog = make();
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  std::string answer = read(dialog, response);
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return answer;
}
}  // namespace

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
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return ".";
  auto resolved = std::filesystem::canonical(exe, ec);
  return (ec ? exe : resolved).parent_path().string();
}

void alert(const std::string& text) {
  auto shown = showDialog(
      [text] {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                   GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Quillmaren Companion");
        return dialog;
      },
      [](GtkWidget*, int) { return std::string(); });
  if (!shown) std::fprintf(stderr, "Quillmaren Companion: %s\n", text.c_str());
}

namespace {

// Where SIGINT and SIGTERM write while a QuitOnSignals lives; -1 otherwise.
std::atomic<int> gQuitWake{-1};

// Set by a SIGINT or SIGTERM that came before the first QuitOnSignals was made.
volatile std::sig_atomic_t gEarlyQuit = 0;

void onEarlyQuitSignal(int) { gEarlyQuit = 1; }

void onQuitSignal(int) {
  const int saved = errno;
  if (const int fd = gQuitWake.load(); fd >= 0) {
    const char byte = 's';
    // A full pipe already holds a wake-up; nothing is lost by dropping this one.
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void catchEarlyQuitSignals() {
  struct sigaction action{};
  action.sa_handler = onEarlyQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

// The handler only writes a byte to a pipe (all a handler may safely do); a task of its own reads
// it and requests the stop, which may wake waits and run their callbacks.
struct QuitOnSignals::State {
  int wake[2] = {-1, -1};
  struct sigaction previousInt{}, previousTerm{};
  std::jthread reader;
};

QuitOnSignals::QuitOnSignals(std::stop_source quit) {
  auto st = std::make_unique<State>();
  if (::pipe2(st->wake, O_CLOEXEC) != 0) return;
  ::fcntl(st->wake[1], F_SETFL, O_NONBLOCK);
  try {
    st->reader = std::jthread([fd = st->wake[0], quit]() mutable {
      char byte = 0;
      for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == 'e') return;  // the object ends
        quit.request_stop();
      }
    });
  } catch (const std::system_error&) {
    ::close(st->wake[0]);
    ::close(st->wake[1]);
    return;
  }
  gQuitWake.store(st->wake[1]);
  struct sigaction action{};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &st->previousInt);
  ::sigaction(SIGTERM, &action, &st->previousTerm);
  // The early handlers only kept the signal for this moment: after this object the signals end
  // the process again.
  for (struct sigaction* previous : {&st->previousInt, &st->previousTerm}) {
    if (previous->sa_handler == onEarlyQuitSignal) previous->sa_handler = SIG_DFL;
  }
  // Checked after the handlers are in place, so that a signal lands in one of the two.
  if (gEarlyQuit != 0) quit.request_stop();
  state_ = std::move(st);
}

QuitOnSignals::~QuitOnSignals() {
  if (!state_) return;
  ::sigaction(SIGINT, &state_->previousInt, nullptr);
  ::sigaction(SIGTERM, &state_->previousTerm, nullptr);
  gQuitWake.store(-1);
  const char end = 'e';
  // The reader drains the pipe, so a full one has room again in a moment.
  while (::write(state_->wake[1], &end, 1) < 0 && (errno == EINTR || errno == EAGAIN))
    std::this_thread::yield();
  state_->reader.join();
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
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
  // The description names the folder the Windows way; here the path reads with "/".
  std::string title = description;
  std::replace(title.begin(), title.end(), '\\', '/');
  // Wine prefixes live in hidden folders: the chooser shows them, and starts where the game most
  // likely is (not in "recent files", where a folder cannot be chosen).
  const std::filesystem::path start =
      pickerStartFolder(screenshotCandidates(localSearchRoots()), std::filesystem::path(homeDir()));
  auto chosen = showDialog(
      [title, start] {
        GtkWidget* dialog =
            gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "취소",
                                        GTK_RESPONSE_CANCEL, "선택", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_show_hidden(chooser, TRUE);
        if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        return dialog;
      },
      [](GtkWidget* dialog, int response) {
        std::string folder;
        if (response != GTK_RESPONSE_ACCEPT) return folder;
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
          folder = name;
          g_free(name);
        }
        return folder;
      });
  return chosen.value_or(std::string());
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

std::string exePath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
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

Result<void> openFolder(const std::string& folder, std::stop_token stop) {
  // xdg-open hands the folder to the desktop's file manager. Where none is registered it says so
  // on standard error and ends with a non-zero status: its end is awaited a short while to hear
  // that. One still running then has started something (without a desktop environment it runs
  // the file manager itself, in front) and is left to it.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(folder.c_str()), nullptr};
  GPid pid = 0;
  gint errFd = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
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
  const auto until = std::chrono::steady_clock::now() + kOpenerWait;
  while (!ended && !stop.stop_requested() && std::chrono::steady_clock::now() < until) {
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
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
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
  const std::string exe = exePath();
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
