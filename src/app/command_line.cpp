#include "app/command_line.h"

#include <algorithm>

#include "ui/run_ui.h"

namespace qc {

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cmd;
  const auto has = [&](auto pred) { return std::ranges::any_of(args, pred); };
  if (has([](const std::string& a) { return a == "--help" || a == "-h"; })) {
    cmd.road = Road::help;
    return cmd;
  }
  if (has([](const std::string& a) { return a == kWindowProcessArgument; })) {
    cmd.road = Road::window;
    return cmd;
  }
  if (has([](const std::string& a) { return a == "--upload"; })) {
    cmd.road = Road::upload;
    return cmd;
  }
  for (const std::string& a : args) {
    if (a == "--scan") {
      cmd.scan = true;
    } else if (a == "--background") {
      cmd.background = true;
    } else if (!a.starts_with("--")) {
      cmd.files.push_back(a);
    }
  }
  cmd.road = cmd.files.empty() ? Road::tray : Road::files;
  return cmd;
}

}  // namespace qc
