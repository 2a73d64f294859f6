// The status page and its native side for the browser tests in tests/page.
//
//   ui_page_dump FILE           writes the page exactly as the program shows it (pageHTML)
//   ui_page_dump --bridge FILE  writes the script that gives the page its native functions
//   ui_page_dump --serve        answers the page's calls, one message per line on standard input,
//                               one answer per line on standard output (an empty line for a
//                               message that gets none), with the program's own bridge and a
//                               stand-in status: "stop" and "watch" switch watching, any other
//                               command is refused
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/arguments.h"
#include "base/paths.h"
#include "status/status.h"
#include "ui/bridge.h"
#include "ui/page.h"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(qc::pathFromUTF8(path), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) std::fprintf(stderr, "ui_page_dump: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

qc::ScriptBridge pageBridge(qc::companionStatus& status, int& answered) {
  qc::ScriptBridge bridge;
  qc::bindPageFunctions(
      bridge, [&answered] { ++answered; },
      [&status, &answered] {
        status.Pages = answered;  // shows how many state requests the native side answered
        return qc::statusJSON(status);
      },
      [&status](const std::string& command) {
        if (command != "stop" && command != "watch") return false;
        status.Watching = command == "watch";
        return true;
      });
  return bridge;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = qc::programArguments(argc, argv);
  const std::string mode = args.empty() ? "" : args[0];
  qc::companionStatus status{.Version = "0.11.4", .Connection = "ready", .Watching = true, .Folder = "D:\\스크린샷"};
  status.WatchedBefore = true;  // it watches from the start
  int answered = 0;
  if (args.size() == 1 && mode == "--serve") {
    const qc::ScriptBridge bridge = pageBridge(status, answered);
    for (std::string line; std::getline(std::cin, line);) {
      std::cout << bridge.answer(line).value_or("") << '\n' << std::flush;
    }
    return 0;
  }
  if (args.size() == 2 && mode == "--bridge") return writeFile(args[1], pageBridge(status, answered).script()) ? 0 : 1;
  if (args.size() == 1 && !mode.starts_with("--")) return writeFile(args[0], qc::pageHTML()) ? 0 : 1;
  std::fprintf(stderr, "usage: ui_page_dump FILE | --bridge FILE | --serve\n");
  return 2;
}
