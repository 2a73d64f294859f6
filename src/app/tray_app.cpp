#include "app/tray_app.h"

#include <fmt/format.h>

#include <ctime>
#include <optional>
#include <string>

#include "app/platform.h"
#include "app/screenshots_dir.h"
#include "base/files.h"
#include "base/paths.h"
#include "pipeline/processed.h"
#include "ui/page.h"

namespace qc {

namespace fs = std::filesystem;

TrayApp::TrayApp(const Settings& settings, const CommandLine& cmd, Clock& clock, Logger& log,
                 std::stop_source quit)
    : settings_(settings),
      cmd_(cmd),
      clock_(clock),
      log_(log),
      quit_(std::move(quit)),
      core_(settings, clock, log, KeyRead::later, events(), quit_.get_token()),
      watch_(
          clock, log, core_.record,
          [this](const fs::path& shot) { return core_.pipeline.processAttempt(shot); }, quit_.get_token()),
      kit_(platformTrayKit()),
      // Desktop notices for what needs the player, beside the tray icon.
      notifier_(
          core_.config.notify, [this](const NoticeText& n) { kit_->showNotice(n.title, n.body); },
          [this] { return core_.state.firstUploadNotice(); },
          [this] {
            const std::optional<TimePoint> until = core_.server.upload.resumesAt();
            if (!until) return std::string();
            const std::tm t = localTime(*until);
            return fmt::format("{:02}:{:02}", t.tm_hour, t.tm_min);
          },
          clock, tasks_),
      tray_(TrayContext{
          .config = core_.config,
          .clock = clock,
          .log = log,
          .status = core_.status,
          .folder = core_.folder,
          .kit = *kit_,
          .server = core_.server,
          .watch = watch_,
          .ensureFolder =
              [this] {
                return ensureScreenshotsDir(core_.status, log_, settings_.folders.envDir,
                                            [this](const std::string& d) { return pickAndRemember(d); })
                           ? core_.folder.get()
                           : std::string();
              },
          .scan =
              [this](const fs::path& dir, const Listing& listing, TimePoint from, std::stop_token stop) {
                return scanExisting(
                    dir, listing, from, log_, core_.record,
                    [this](const fs::path& shot) { return core_.pipeline.processAttempt(shot); }, stop);
              },
          .changeFolder =
              [this] {
                return changeScreenshotsDir(core_.status, log_, settings_.folders.envDir,
                                            [this](const std::string& d) { return pickAndRemember(d); });
              },
          .openFolder =
              [this](const std::string& folder) { return openFolder(folder, clock_, quit_.get_token()); },
          .startsAtLogin = startsAtLogin,
          .setStartAtLogin = setStartAtLogin,
          .icon = trayIconICO(),
          .iconFor = [](TrayIconState state) { return trayIconICO(state); },
          .quit = quit_,
      }),
      guard_(pathFromUTF8(core_.config.outputDir), log),
      ui_{
          .tray = tray_,
          .kit = *kit_,
          .log = log,
          .status = core_.status,
          .guard = guard_,
          .clock = clock,
          .firstTrayNotice = [this] { return core_.state.firstTrayNotice(); },
          // A message box from its own task, so that neither the window nor the tray waits for it.
          .alert =
              [this](const std::string& text) {
                (void)tasks_.start([text](std::stop_token stop) { alertUntil(text, stop); });
              },
          // Started at login: no window until the user opens it from the tray.
          .showWindowAtStart = !cmd.background,
      } {
  watch_.onGiveUp([this](const std::string& name) { core_.status.notice(NoticeKind::shotGivenUp, name); });
  core_.status.setRecentPages(recentPages(core_.record, pathFromUTF8(core_.config.outputDir), kRecentPages));
}

TrayApp::~TrayApp() { stopTasks(); }

std::string TrayApp::pickAndRemember(const std::string& description) {
  // The folder whose .env remembers the pick is made only when the user is asked.
  (void)makeDirs(settings_.folders.envDir);
  return pickFolder(description);
}

StatusEvents TrayApp::events() {
  return StatusEvents{
      .watching = [this] { return watch_.running(); },
      .blocked = [this] { return core_.server.keys.blocked(); },
      .haveKey = [this] { return core_.server.keys.haveKey(); },
      .windowExists = [this] { return tray_.windowExists(); },
      .paused = [this] { return core_.server.upload.paused(); },
      .autostart = startsAtLogin,
      .keyInMemory = [this] { return core_.server.keys.keyInMemory(); },
      // The program's own next call to the server: a retry of a screenshot, the periodic
      // upload, or a key request after its back-off.
      .nextAttempt = [this]() -> std::optional<SteadyPoint> {
        std::optional<SteadyPoint> next;
        auto earliest = [&](std::optional<SteadyPoint> t) {
          if (t && (!next || *t < *next)) next = t;
        };
        earliest(watch_.nextRetry());
        earliest(core_.server.upload.nextFlush());
        if (!core_.server.keys.haveKey()) earliest(core_.server.keys.nextIssue());
        return next;
      },
      .outbox = [this] { return core_.server.upload.outboxPages(); },
      .retrying = [this] { return watch_.retrying(); },
      .givenUp = [this] { return watch_.givenUpCount(); },
      .notice = [this](NoticeKind kind, const std::string& text) { notifier_.notice(kind, text); },
      // What was given up while the server or the network failed is taken again once it answers.
      .serverAnswered = [this] { watch_.serverAnswered(); },
  };
}

int TrayApp::run() {
  // A quit (a signal) before the user interface exists ends the start here, as "종료" would.
  if (quit_.stop_requested()) {
    log_.line("종료");
    return 0;
  }
  // The store is read on a task of its own, begun now, so that the read goes on while the user
  // interface comes up: the tray waits for it only a moment before its first flush and pass, and
  // a store that does not answer (no Secret Service) holds up neither the tray nor the watcher.
  core_.server.keys.beginFirstLookup();
  // With "--scan" the start-up pass has no lower bound.
  runUI(ui_, cmd_.scan ? TimePoint::min() : core_.since);
  stopTasks();
  return 0;
}

void TrayApp::stopTasks() {
  // The tray has waited for every task; this only makes sure that nothing outlives what it uses.
  quit_.request_stop();
  tray_.shutdown();
  core_.server.keys.stopBackground();
  watch_.Stop();
}

}  // namespace qc
