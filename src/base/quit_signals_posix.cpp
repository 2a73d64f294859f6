// SIGINT and SIGTERM as a stop request (see quit_signals.h).

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "base/quit_signals.h"

namespace qc {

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
  struct sigaction action {};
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
  struct sigaction previousInt {
  }, previousTerm{};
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
  struct sigaction action {};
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

}  // namespace qc
