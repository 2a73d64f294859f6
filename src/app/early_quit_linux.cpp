// Part of the executable alone (not of the app library that tests link): the shared libraries'
// start-up code runs before main, and a SIGINT or SIGTERM in that time would end the process
// half-way. An entry in the executable's .preinit_array runs before any of that code, so such a
// signal is kept for main. (A signal while the libraries are still being mapped, before this
// entry, still ends the process: no handler can exist yet.)

#include "base/quit_signals.h"

namespace {

void catchBeforeLibrariesStart(int, char**, char**) { qc::catchEarlyQuitSignals(); }

}  // namespace

__attribute__((section(".preinit_array"),
               used)) static void (*const kCatchBeforeLibrariesStart)(int, char**,
                                                                      char**) = catchBeforeLibrariesStart;
