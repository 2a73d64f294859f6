#include <stop_token>

#include "app/entry.h"
#include "base/quit_signals.h"

int main(int argc, char** argv) {
  // First of all: a SIGTERM or SIGINT in the first instant (a session that ends as the program
  // starts) must end the start cleanly, not kill the process half-way.
  std::stop_source quit;
  qc::QuitOnSignals signals(quit);
  return qc::runCompanion(argc, argv, quit);
}
