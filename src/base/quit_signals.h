#pragma once
// The program's one owner of SIGINT and SIGTERM (Ctrl+C in a terminal, the end of the session):
// for the life of a QuitOnSignals both become a stop request on the program's stop source, and
// everything that waits (the tray kits' loops, the window process, the tasks) reacts to that
// stop through its token or a std::stop_callback. Where the system has no such signals for the
// program (Windows) it does nothing.

#include <memory>
#include <stop_token>

namespace qc {

// Keeps a SIGINT or SIGTERM that comes while the program's libraries run their start-up code,
// before main, so that the QuitOnSignals made first thing in main turns it into the stop request
// instead of the signal ending the process half-way. Called once, before the libraries' start-up
// code (the executable arranges that); does nothing where QuitOnSignals does nothing.
void catchEarlyQuitSignals();

// Turns SIGINT and SIGTERM into a stop request on `quit` for the life of the object; the
// previous dispositions come back when it is destroyed.
class QuitOnSignals {
 public:
  explicit QuitOnSignals(std::stop_source quit);
  ~QuitOnSignals();
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qc
