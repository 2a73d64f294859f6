#pragma once

namespace qc {

// The program: settings, output folder, log, then one road chosen by the command line.
// Gives the process exit status.
int runCompanion(int argc, char** argv);

}  // namespace qc
