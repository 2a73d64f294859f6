#include "app/entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/folders.h"
#include "app/help.h"
#include "app/platform.h"
#include "app/screenshots_dir.h"
#include "app/settings.h"
#include "app/state.h"
#include "base/arguments.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"
#include "base/paths.h"
#include "pipeline/process.h"
#include "pipeline/processed.h"
#include "pipeline/watcher.h"
#include "server/key_store.h"
#include "server/server.h"
#include "status/status.h"
#include "ui/notices.h"
#include "ui/page.h"
#include "ui/run_ui.h"
#include "ui/tray.h"
#include "ui/traykit.h"
#include "ui/window_search.h"
#include "ui/windowguard.h"

namespace qc {

namespace fs = std::filesystem;

int runCompanion(int argc, char** argv) {
  const std::vector<std::string> args = programArguments(argc, argv);
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::string text = helpText() + "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    }
  }

  ProcessEnvironment env;
  const std::string exeDir = appDir();
  // An installed copy, whose folder the user cannot write, keeps its files in the user's folders.
  const AppFolders folders = appFolders(pathFromUTF8(exeDir), folderWritable(exeDir), userFolders(env));
  std::vector<Error> envErrors;  // logged once the log is open
  for (const auto& file : folders.envFiles) {
    if (auto read = loadEnv(file, env); !read) envErrors.push_back(read.error());
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  Config config =
      fillConfig(env, ConfigInputs{folders.base, cwd, [] { return findScreenshotsDir(localSearchRoots()); }});

  const fs::path output = pathFromUTF8(config.outputDir);
  if (auto made = makeDirs(output); !made) {
    alert("출력 폴더를 만들 수 없습니다: " + made.error().message());
    return 1;
  }

  SystemClock clock;
  Logger log(clock);
  log.open(output / "companion.log");
  Status status(config);
  log.logf("QuillmarenSnapshot Companion v{} [로컬 테스트] 시작", kVersion);
  for (const Error& e : envErrors) log.logf(".env 를 읽지 못해 건너뜁니다: {}", e.message());

  // The program's stop signal: quitting requests it, and every wait, loop and exchange in
  // flight ends on it.
  std::stop_source quit;

  // The server client. The device key lives in the credential store under this server's host,
  // so that a different server has a different key.
  keychainStore keyStore(keychainUser(config.baseURL));
  Server server(config, clock, log, status, keyStore, HttpClients(), quit.get_token());
  status.setInputs({.blocked = [&] { return server.keys.blocked(); },
                    .haveKey = [&] { return server.keys.haveKey(); },
                    .paused = [&] { return server.upload.paused(); },
                    .keyInMemory = [&] { return server.keys.keyInMemory(); },
                    .outbox = [&] { return server.upload.waiting(); }});
  status.setKeyStoreName(std::string(keyStoreAdvice()));
  // The tray leaves the first read of the store to its background key task: a store that does
  // not answer (no Secret Service) would otherwise hold up the tray and the watcher.
  const bool trayRoad = std::ranges::none_of(
      args, [](const std::string& a) { return a == "--upload" || !a.starts_with("--"); });
  if (trayRoad) {
    server.keys.deferFirstLookup();
  } else if (auto key = server.keys.storedKey(); !key) {
    log.line(key.error().message());
    status.recordProblem(ProblemKind::keyStore, keyStoreProblem(key.error()));
  } else if (key->empty()) {
    log.logf("기기 키가 없습니다 — 처음 업로드할 때 받습니다 ({})", config.baseURL);
  }

  ProcessedRecord record(output, clock);
  if (auto loaded = record.loadProcessed(); !loaded)
    log.logf("처리 기록을 읽지 못해 빈 기록으로 시작합니다: {}", loaded.error().message());
  if (int pruned = record.pruneProcessed(clock.now()); pruned > 0)
    log.logf("오래된 처리 기록 {}건 정리", pruned);

  // Every road but help keeps the first-run time; a first run writes it now.
  StateFile state(output, clock);
  const TimePoint since = state.loadState().Since;

  Pipeline pipeline(
      config, log, status, record, [&](const std::string& png) { return server.ocr.recognize(png); },
      [&] { (void)server.upload.flushOutbox(); }, quit.get_token());

  bool scan = false, background = false;
  std::vector<fs::path> files;
  for (const auto& a : args) {
    if (a == "--scan") {
      scan = true;
    } else if (a == "--background") {
      background = true;  // started at login: no window until the user opens it from the tray
    } else if (a == "--upload") {
      const FlushResult sent = server.upload.flushOutbox();
      log.logf("{} — 보냄 {} · 거절 {} · 남음 {}", server.upload.describeUpload(), sent.sent, sent.rejected,
               sent.remaining);
      return 0;
    } else if (a.starts_with("--")) {
      continue;
    } else {
      files.push_back(pathFromUTF8(a));
    }
  }

  if (!files.empty()) {
    for (const auto& f : files) {
      fs::path full = f.is_absolute() ? f : cwd / f;
      (void)pipeline.processAttempt(full);
    }
    return 0;
  }

  SingleInstance instance;
  if (!instance.acquire()) {
    if (!focusRunningWindow()) {
      alert("Quillmaren Companion 이 이미 실행 중입니다.\n작업 표시줄의 트레이 아이콘을 확인하세요.");
    }
    return 0;
  }

  // The user interface: the folder watcher, the tray kit and the tray, until the user quits.
  const ProcessFn process = [&](const fs::path& shot) { return pipeline.processAttempt(shot); };
  watcher watch(clock, log, record, process, quit.get_token());
  std::unique_ptr<TrayKit> kit = platformTrayKit();
  Tray tray(TrayContext{
      .config = config,
      .log = log,
      .status = status,
      .kit = *kit,
      .server = server,
      .watch = watch,
      .ensureFolder =
          [&] {
            // The folder whose .env remembers the pick is made only when the user is asked.
            const auto pick = [&](const std::string& description) {
              (void)makeDirs(folders.envDir);
              return pickFolder(description);
            };
            return ensureScreenshotsDir(status, log, folders.envDir, pick) ? status.screenshotsDir()
                                                                           : std::string();
          },
      .scan =
          [&](const fs::path& dir, const Listing& listing, TimePoint from, std::stop_token stop) {
            return scanExisting(dir, listing, from, log, record, process, stop);
          },
      .firstRun = [&] { return state.loadState().Since; },
      .changeFolder =
          [&] {
            const auto pick = [&](const std::string& description) {
              (void)makeDirs(folders.envDir);
              return pickFolder(description);
            };
            return changeScreenshotsDir(status, log, folders.envDir, pick);
          },
      .openFolder = openFolder,
      .startsAtLogin = startsAtLogin,
      .setStartAtLogin = setStartAtLogin,
      .icon = trayIconICO(),
      .iconFor = [](TrayIconState state) { return trayIconICO(state); },
      .quit = quit,
  });
  status.setInputs({.watching = [&] { return watch.running(); },
                    .windowExists = [&] { return tray.windowExists(); },
                    .autostart = startsAtLogin,
                    // The program's own next call to the server: a retry of a screenshot, the
                    // periodic upload, or a key request after its back-off.
                    .nextAttempt = [&]() -> std::optional<SteadyPoint> {
                      std::optional<SteadyPoint> next;
                      auto earliest = [&](std::optional<SteadyPoint> t) {
                        if (t && (!next || *t < *next)) next = t;
                      };
                      earliest(watch.nextRetry());
                      earliest(server.upload.nextFlush());
                      if (!server.keys.haveKey()) earliest(server.keys.nextIssue());
                      return next;
                    },
                    .retrying = [&] { return watch.retrying(); }});
  status.setRecentPages(recentPages(record, output, kRecentPages));
  // Desktop notices for what needs the player, beside the tray icon.
  Notifier notifier(
      config.notify, [&kit](const NoticeText& n) { kit->showNotice(n.title, n.body); },
      [&] { return state.firstUploadNotice(); },
      [&] {
        const std::int64_t until = server.upload.pausedUntil();
        if (until <= 0) return std::string();
        const std::tm t = localTime(TimePoint(std::chrono::seconds(until)));
        return fmt::format("{:02}:{:02}", t.tm_hour, t.tm_min);
      });
  status.setNoticeSink([&](NoticeKind kind, const std::string& text) { notifier.notice(kind, text); });
  watch.onGiveUp([&](const std::string& name) { status.notice(NoticeKind::shotGivenUp, name); });
  // A problem found before the tray existed (the credential store) is told now.
  if (const companionStatus s = status.currentStatus(); s.KeyStoreMissing)
    status.notice(NoticeKind::keyStore, s.Problem);
  WindowGuard guard(pathFromUTF8(config.outputDir), log);
  UIContext ui{
      .tray = tray,
      .kit = *kit,
      .log = log,
      .status = status,
      .guard = guard,
      .clock = clock,
      .firstTrayNotice = [&] { return state.firstTrayNotice(); },
      // A message box from its own task, so that neither the window nor the tray waits for it.
      .notify = [](const std::string& text) { std::thread([text] { alert(text); }).detach(); },
      .showWindowAtStart = !background,
  };
  // With "--scan" the start-up pass has no lower bound.
  runUI(ui, scan ? TimePoint::min() : since);
  // The tray has waited for every task; these only make sure that nothing outlives what it uses.
  quit.request_stop();
  server.keys.stopBackground();
  watch.Stop();
  return 0;
}

}  // namespace qc
