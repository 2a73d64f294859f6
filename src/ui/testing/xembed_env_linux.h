#pragma once
// A private desktop for tests of the GTK tray and its dialogs: an Xvfb server on a display it
// chooses itself and a session bus of its own, both ended with the test process. The tray
// library finds no StatusNotifierItem host on that bus and takes its XEmbed fallback, the road
// of a desktop without a host.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qc::testenv {

// Starts `argv`, which prints one line on descriptor 3 once it is ready; that line, or empty
// when the program could not start. The child is killed when this process ends.
inline std::string spawnAndReadLine(const std::vector<std::string>& argv, pid_t& pid) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(fds[1], 3);  // the copy does not close on exec
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  return line;
}

class PrivateDesktop {
 public:
  // Starts the X server and the bus and points DISPLAY and DBUS_SESSION_BUS_ADDRESS at them; an
  // empty text on success, else what failed.
  std::string start() {
    std::string display = spawnAndReadLine(
        {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24", "-noreset"}, xvfb_);
    if (display.empty()) return "Xvfb did not start (package xvfb)";
    std::string bus =
        spawnAndReadLine({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}, bus_);
    if (bus.empty()) return "dbus-daemon did not start (package dbus)";
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    return {};
  }

  ~PrivateDesktop() {
    for (pid_t pid : {bus_, xvfb_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

 private:
  pid_t xvfb_ = -1;
  pid_t bus_ = -1;
};

// Starts the process's private desktop on first use and gives what failed (empty on success).
// It is never stopped before the process ends: GTK keeps its display connection until then.
inline const std::string& startPrivateDesktopOnce() {
  static auto* desktop = new PrivateDesktop();
  static const std::string problem = desktop->start();
  return problem;
}

// Runs fn on the GTK thread and waits for it; for test threads while the loop runs.
inline void onGtkThread(std::function<void()> fn) {
  struct Call {
    std::function<void()> fn;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  } call{std::move(fn)};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->fn();
        std::lock_guard lock(c->mu);
        c->done = true;
        c->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      &call);
  std::unique_lock lock(call.mu);
  call.cv.wait(lock, [&] { return call.done; });
}

// Asks the GTK thread until `ready` answers true there; false when that takes longer than a
// generous bound (something is broken, not slow).
inline bool waitOnGtkThread(const std::function<bool()>& ready) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    bool ok = false;
    onGtkThread([&] { ok = ready(); });
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace qc::testenv
