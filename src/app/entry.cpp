#include "app/entry.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/companion.h"
#include "app/help.h"
#include "app/platform.h"
#include "app/setup_request.h"
#include "app/tray_app.h"
#include "base/arguments.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/priority.h"
#include "ui/run_ui.h"
#include "ui/window_search.h"

namespace qc {

namespace fs = std::filesystem;

namespace {

// Each road is one function; the table at the end picks it by the command line.

int helpRoad(const CommandLine&, std::stop_source) {
  std::string text = helpText() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// The status window's own process, started by the tray: no settings, no log, no files.
int windowRoad(const CommandLine&, std::stop_source quit) { return runWindowProcess(quit.get_token()); }

// The start every working road shares: the settings, then the output folder and its log.
// Hands them to `road`; 1 when the output folder cannot be made.
template <class Road>
int withOutput(Road&& road) {
  const Settings settings = readSettings();
  SystemClock clock;
  Logger log(clock);
  if (!openOutput(settings, log)) return 1;
  return road(settings, clock, log);
}

int uploadRoad(const CommandLine&, std::stop_source quit) {
  return withOutput([&](const Settings& settings, Clock& clock, Logger& log) {
    Companion core(settings, clock, log, KeyRead::now, StatusEvents{}, quit.get_token());
    enterBackgroundPriority();
    const FlushResult sent = core.server.upload.flushOutbox();
    log.logf("{} — 보냄 {} · 거절 {} · 남음 {}", core.server.upload.describeUpload(), sent.sent,
             sent.rejected, sent.remaining);
    return 0;
  });
}

int filesRoad(const CommandLine& cmd, std::stop_source quit) {
  return withOutput([&](const Settings& settings, Clock& clock, Logger& log) {
    Companion core(settings, clock, log, KeyRead::now, StatusEvents{}, quit.get_token());
    // This road does nothing but screenshot work: all of it runs beside the game.
    enterBackgroundPriority();
    for (const std::string& name : cmd.files) {
      if (quit.stop_requested()) break;
      const fs::path f = pathFromUTF8(name);
      (void)core.pipeline.processAttempt(f.is_absolute() ? f : settings.cwd / f);
    }
    // A quit (a signal) ends the road between files, as "종료" would.
    if (quit.stop_requested()) log.line("종료");
    return 0;
  });
}

int trayRoad(const CommandLine& cmd, std::stop_source quit) {
  prepareTrayProcess();
  return withOutput([&](const Settings& settings, Clock& clock, Logger& log) {
    // A quit (a signal) before the user interface exists ends the start here, as "종료" would.
    if (quit.stop_requested()) {
      log.line("종료");
      return 0;
    }
    SingleInstance instance;
    if (!instance.acquire()) {
      if (!focusRunningWindow()) {
        alert("Quillmaren Companion 이 이미 실행 중입니다.\n작업 표시줄의 트레이 아이콘을 확인하세요.");
      }
      return 0;
    }
    if (!instance.problem().empty()) log.line(instance.problem());
    TrayApp app(settings, cmd, clock, log, quit);
    return app.run();
  });
}

// What the setup program asks of the installed copy (arguments the help does not list): the
// settings are read for the server's address and the user's folders; no output folder, no log.
int setupRoad(const std::vector<std::string>& args) {
  const Settings settings = readSettings();
  return runSetupRequest(args, ProcessEnvironment(), settings.config.baseURL).value_or(0);
}

using RoadFunction = int (*)(const CommandLine&, std::stop_source);

RoadFunction roadFunction(Road road) {
  switch (road) {
    case Road::help:
      return helpRoad;
    case Road::window:
      return windowRoad;
    case Road::files:
      return filesRoad;
    case Road::upload:
      return uploadRoad;
    case Road::tray:
      return trayRoad;
  }
  return trayRoad;
}

}  // namespace

int runCompanion(int argc, char** argv, std::stop_source quit) {
  const std::vector<std::string> args = programArguments(argc, argv);
  const CommandLine cmd = parseCommandLine(args);
  if (cmd.road != Road::help && isSetupRequest(args)) return setupRoad(args);
  return roadFunction(cmd.road)(cmd, std::move(quit));
}

}  // namespace qc
