#pragma once
// The command line, read once: the road the program takes and the switches of the tray road.

#include <string>
#include <vector>

namespace qc {

// Help, sending the outbox, the named screenshots, watching from the tray, or the status window
// in a process of its own (started by the tray; see runWindowProcess).
enum class Road { help, upload, files, tray, window };

struct CommandLine {
  Road road = Road::tray;
  bool scan = false;               // "--scan": the start-up pass has no lower bound
  bool background = false;         // "--background": started at login, no window until opened
  std::vector<std::string> files;  // the screenshots named, in order (the files road)
};

// "--help" or "-h" anywhere asks for help; else "--window" (the tray's own, not in the help)
// makes the window process; else "--upload" anywhere sends the outbox; else every
// argument that does not start with "--" names a screenshot; else the tray. Any other "--"
// argument is ignored.
CommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace qc
