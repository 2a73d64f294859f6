// Loaded with LD_PRELOAD into a program under test: its start-up code raises the signal numbered
// in QC_SIGNAL_AT_START, as a session that ends while the program's libraries start would.

#include <csignal>
#include <cstdlib>

namespace {

__attribute__((constructor)) void raiseAtStart() {
  if (const char* number = std::getenv("QC_SIGNAL_AT_START")) std::raise(std::atoi(number));
}

}  // namespace
