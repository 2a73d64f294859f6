#pragma once

#include <stop_token>

namespace qc {

// The program: settings, output folder, log, then one road chosen by the command line.
// Gives the process exit status. `quit` is the program's stop signal: quitting requests it
// (from the tray, or a signal), and every wait, loop and exchange in flight ends on it; a
// request before the user interface exists ends the start with "종료".
int runCompanion(int argc, char** argv, std::stop_source quit);

}  // namespace qc
