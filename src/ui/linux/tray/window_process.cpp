#include "ui/linux/tray/window_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "ui/bridge.h"
#include "ui/linux/common/desktop.h"
#include "ui/linux/common/relay.h"

namespace qc {

struct WindowProcessParts {
  WindowProcessParts(std::filesystem::path exe, Logger& log, const Clock& clock, std::stop_token stop,
                     WindowHooks hooks)
      : exe(std::move(exe)), log(log), clock(clock), stop(std::move(stop)), hooks(std::move(hooks)) {}

  std::filesystem::path exe;
  Logger& log;
  const Clock& clock;
  std::stop_token stop;  // the program's
  WindowHooks hooks;
  ScriptBridge bridge;
  WindowProcess* window = nullptr;  // the owner
  pid_t pid = -1;                   // the window process, while one runs
  int fd = -1;                      // this side of its socket pair
  guint watch = 0;                  // the GTK loop's watch on fd
  RelayReader reader;
  bool closedByUser = false;  // the window process said "closed"
};

namespace {

// Sends one line to the window process; false when it does not take it (gone, or not reading).
bool send(WindowProcessParts& p, const std::string& line) { return p.fd >= 0 && sendRelayLine(p.fd, line); }

// Waits until the window process has ended and reaps it, or until `within` has passed on the
// program's clock; with `stopEnds`, a stop request ends the wait too. True once it is reaped.
// The process's descriptor (pidfd) wakes the wait the moment it ends; a kernel without one
// (before 5.3) has it looked at every 10 ms instead.
bool reapWithin(WindowProcessParts& p, std::chrono::milliseconds within, bool stopEnds) {
  const SteadyPoint end = p.clock.steadyNow() + within;
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
  const int woken = stopEnds ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  bool reaped = false;
  {
    std::stop_callback<std::function<void()>> onStop(stopEnds ? p.stop : std::stop_token(), [woken] {
      if (woken >= 0) (void)::eventfd_write(woken, 1);
    });
    for (;;) {
      const pid_t r = ::waitpid(p.pid, nullptr, WNOHANG);
      if (r == p.pid || (r < 0 && errno != EINTR)) {
        reaped = true;
        break;
      }
      if (stopEnds && p.stop.stop_requested()) break;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - p.clock.steadyNow());
      if (left.count() <= 0) break;
      pollfd wake[2] = {{exited, POLLIN, 0}, {woken, POLLIN, 0}};
      const auto slice = exited >= 0 ? left : std::min(left, std::chrono::milliseconds(10));
      ::poll(wake, 2, static_cast<int>(slice.count()));
    }
  }
  if (exited >= 0) ::close(exited);
  if (woken >= 0) ::close(woken);
  return reaped;
}

// Tells the window process to end (the end of its socket), then SIGTERM, then SIGKILL, each
// after a bounded wait on the program's clock; reaps it.
void endProcess(WindowProcessParts& p) {
  if (p.watch != 0) {
    g_source_remove(p.watch);
    p.watch = 0;
  }
  if (p.fd >= 0) {
    ::close(p.fd);
    p.fd = -1;
  }
  if (p.pid <= 0) return;
  if (!reapWithin(p, kWindowProcessGrace, /*stopEnds=*/true)) {
    ::kill(p.pid, SIGTERM);
    if (!reapWithin(p, kWindowProcessTermWait, /*stopEnds=*/false)) {
      ::kill(p.pid, SIGKILL);
      while (::waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  p.pid = -1;
  p.reader = RelayReader();
}

// The window process has ended (its socket is closed). The one place where a close by the user
// is handled: without a tray it ends the program, with one the program goes on there (and the
// first close ever says so). Anything else is a window that failed, and the tray goes on.
void processEnded(WindowProcessParts& p) {
  const bool closed = p.closedByUser;
  p.closedByUser = false;
  endProcess(p);
  if (!closed) {
    p.log.line("창 프로세스가 끝났습니다 — 트레이로 계속 실행합니다");
    return;
  }
  if (p.window != nullptr && p.window->closeQuits()) {
    // Without a tray there is no way back to a hidden window: a close ends the program.
    if (p.hooks.command) p.hooks.command("quit");
    return;
  }
  try {
    if (p.hooks.firstTrayNotice && p.hooks.firstTrayNotice() && p.hooks.alert)
      p.hooks.alert(kLinuxTrayNoticeMessage);
  } catch (...) {
    // A failed notice must not take the tray down; the window is closed either way.
  }
}

void handleLine(WindowProcessParts& p, const RelayLine& line) {
  if (line.kind == "message") {
    const std::optional<std::string> message = readRelayMessage(line.payload);
    if (!message) return;
    if (const std::optional<std::string> answer = p.bridge.answer(*message))
      (void)send(p, relayLine("answer", *answer));
  } else if (line.kind == "closed") {
    p.closedByUser = true;
  }
  // "shown" and anything unknown: nothing to do.
}

gboolean onReadable(gint fd, GIOCondition, gpointer data) {
  auto& p = *static_cast<WindowProcessParts*>(data);
  if (readRelayLines(fd, p.reader, [&p](const RelayLine& line) { handleLine(p, line); }))
    return G_SOURCE_CONTINUE;
  // The end of the socket: the window process is ending.
  p.watch = 0;  // this source goes with the return value
  processEnded(p);
  return G_SOURCE_REMOVE;
}

// Starts the window process with its end of a new socket pair on kWindowProcessFd.
Result<void> startProcess(WindowProcessParts& p) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return fail(fmt::format("socketpair: {}", std::strerror(errno)));
  // The child's end must not already be the descriptor it is copied to: a copy onto itself
  // would keep its close-on-exec mark.
  if (pair[1] == kWindowProcessFd) {
    const int moved = ::fcntl(pair[1], F_DUPFD_CLOEXEC, kWindowProcessFd + 1);
    ::close(pair[1]);
    pair[1] = moved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], kWindowProcessFd);
  std::string exe = p.exe.native();
  std::string argument = kWindowProcessArgument;
  char* argv[] = {exe.data(), argument.data(), nullptr};
  std::vector<std::string> env = childEnvironment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      pair[1] >= 0 ? ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) : errno;
  posix_spawn_file_actions_destroy(&actions);
  if (pair[1] >= 0) ::close(pair[1]);
  if (spawned != 0) {
    ::close(pair[0]);
    return fail(fmt::format("{}: {}", clipText(escapeControls(pathText(p.exe))), std::strerror(spawned)));
  }
  ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  p.pid = pid;
  p.fd = pair[0];
  p.closedByUser = false;
  p.watch = g_unix_fd_add(p.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, &p);
  return {};
}

}  // namespace

WindowProcess::WindowProcess(std::filesystem::path exe, Logger& log, const Clock& clock, std::stop_token stop,
                             WindowHooks hooks)
    : parts_(std::make_shared<WindowProcessParts>(std::move(exe), log, clock, std::move(stop),
                                                  std::move(hooks))) {
  parts_->window = this;
  bindPageFunctions(parts_->bridge, parts_->hooks.answered, parts_->hooks.state, parts_->hooks.command);
}

WindowProcess::~WindowProcess() { endProcess(*parts_); }

void WindowProcess::Show() {
  std::weak_ptr<WindowProcessParts> weak = parts_;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        if (auto parts = static_cast<std::weak_ptr<WindowProcessParts>*>(data)->lock()) {
          if (parts->window != nullptr) parts->window->showNow();
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<WindowProcessParts>(std::move(weak)),
      [](gpointer data) { delete static_cast<std::weak_ptr<WindowProcessParts>*>(data); });
}

void WindowProcess::showNow() {
  WindowProcessParts& p = *parts_;
  if (p.pid > 0 && send(p, relayLine("show"))) return;
  if (p.pid > 0) endProcess(p);  // one that takes no line is of no use
  if (auto started = startProcess(p); !started)
    p.log.logf("창 프로세스를 시작하지 못했습니다: {}", started.error().message());
}

bool WindowProcess::shown() const { return parts_->pid > 0; }

void WindowProcess::hide() { endProcess(*parts_); }

int WindowProcess::processId() const { return parts_->pid; }

std::unique_ptr<WindowProcess> openLinuxStatusWindow(WindowGuard& guard, Logger& log, const Clock& clock,
                                                     std::stop_token stop, WindowHooks hooks,
                                                     bool shownAtStart, std::filesystem::path exe) {
  const std::function<void(const std::string&)> alert = hooks.alert;
  std::unique_ptr<WindowProcess> window = openGuardedWindow<WindowProcess>(
      guard, log, clock.now(), alert, kLinuxTrayOnlyMessage, [&](std::string&) {
        return std::make_unique<WindowProcess>(std::move(exe), log, clock, std::move(stop), std::move(hooks));
      });
  // No page will answer in this run until the player opens the window: the attempt ends here
  // cleanly, so that a start at login is not taken for a failed window next time.
  if (window && !shownAtStart) guard.windowCleanFailure();
  return window;
}

}  // namespace qc
