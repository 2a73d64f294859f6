#include "app/entry.h"

#include <fmt/format.h>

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

#include "app/command_line.h"
#include "app/folders.h"
#include "app/help.h"
#include "app/platform.h"
#include "app/screenshots_dir.h"
#include "app/settings.h"
#include "app/setup_request.h"
#include "app/state.h"
#include "base/arguments.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/priority.h"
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

int runCompanion(int argc, char** argv, std::stop_source quit) {
  const CommandLine cmd = parseCommandLine(programArguments(argc, argv));
  if (cmd.road == Road::help) {
    std::string text = helpText() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  // The status window's own process, started by the tray: no settings, no log, no files.
  if (cmd.road == Road::window) return runWindowProcess(quit.get_token());
  if (cmd.road == Road::tray) prepareTrayProcess();

  ProcessEnvironment env;
  const std::string exeDir = appDir();
  // An installed copy (a folder the user cannot write, or one the setup program marked) keeps its
  // files in the user's folders.
  const AppFolders folders =
      appFolders(pathFromUTF8(exeDir), filesBesideExecutable(pathFromUTF8(exeDir)), userFolders(env));
  std::vector<Error> envErrors;  // logged once the log is open
  for (const auto& file : folders.envFiles) {
    if (auto read = loadEnv(file, env); !read) envErrors.push_back(read.error());
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  Config config =
      fillConfig(env, ConfigInputs{folders.base, cwd, [] { return findScreenshotsDir(localSearchRoots()); }});
  if (auto done = runSetupRequest(programArguments(argc, argv), env, config.baseURL)) return *done;

  const fs::path output = pathFromUTF8(config.outputDir);
  if (auto made = makeDirs(output); !made) {
    alert("출력 폴더를 만들 수 없습니다: " + made.error().message());
    return 1;
  }

  SystemClock clock;
  Logger log(clock);
  // A log grown past 5 MiB keeps its last MiB, cut before this start writes its first line.
  const Result<std::uint64_t> trimmed = trimLogFile(output / "companion.log");
  log.open(output / "companion.log");
  Status status(config);
  log.logf("QuillmarenSnapshot Companion v{} [로컬 테스트] 시작", kVersion);
  if (!trimmed) {
    log.logf("주의: companion.log 를 줄이지 못했습니다: {}", trimmed.error().message());
  } else if (*trimmed > 0) {
    log.logf("companion.log 가 {} MiB 를 넘어 앞부분 {} 바이트를 지웠습니다", kLogTrimAt >> 20, *trimmed);
  }
  for (const Error& e : envErrors) log.logf(".env 를 읽지 못해 건너뜁니다: {}", e.message());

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
  // On the tray's road the store is read on a task of its own, begun now, so that the read
  // goes on while the program starts: the tray waits for it only a moment before its first flush
  // and pass, and a store that does not answer (no Secret Service) holds up neither the tray nor
  // the watcher.
  if (cmd.road == Road::tray) {
    server.keys.beginFirstLookup();
  } else if (auto key = server.keys.storedKey(); !key) {
    log.line(key.error().message());
    status.recordProblem(ProblemKind::keyStore, keyStoreProblem(key.error()));
  } else if (key->empty()) {
    log.logf("기기 키가 없습니다 — 처음 업로드할 때 받습니다 ({})", config.baseURL);
  }

  ProcessedRecord record(output, clock, &log, quit.get_token());
  if (auto loaded = record.loadProcessed(); !loaded)
    log.logf("처리 기록을 읽지 못해 빈 기록으로 시작합니다: {}", loaded.error().message());
  if (int pruned = record.pruneProcessed(clock.now()); pruned > 0)
    log.logf("오래된 처리 기록 {}건 정리", pruned);
  // "오늘 처리" counts the day: the pages that earlier runs stored today count too.
  if (const DayCount today = record.storedOn(clock.now()); today.pages > 0)
    status.startDay(today.pages, today.rows);

  // Every road but help keeps the first-run time; a first run writes it now. A state file that
  // cannot be used leaves the record's earliest entry as the bound.
  StateFile state(output, clock, &log, [&record] { return record.oldestEntry(); });
  const TimePoint since = state.loadState().Since;

  Pipeline pipeline(
      config, log, status, record, [&](const std::string& png) { return server.ocr.recognize(png); },
      [&] { (void)server.upload.flushOutbox(); }, quit.get_token());

  if (cmd.road == Road::upload) {
    enterBackgroundPriority();
    const FlushResult sent = server.upload.flushOutbox();
    log.logf("{} — 보냄 {} · 거절 {} · 남음 {}", server.upload.describeUpload(), sent.sent, sent.rejected,
             sent.remaining);
    return 0;
  }

  // A quit (a signal) before the user interface exists ends the start here, as "종료" would.
  const auto quitNow = [&] {
    if (!quit.stop_requested()) return false;
    // The store read begun at the start says its outcome before the last line.
    server.keys.stopBackground();
    log.line("종료");
    return true;
  };
  if (cmd.road == Road::files) {
    // This road does nothing but screenshot work: all of it runs beside the game.
    enterBackgroundPriority();
    for (const std::string& name : cmd.files) {
      if (quit.stop_requested()) break;
      const fs::path f = pathFromUTF8(name);
      (void)pipeline.processAttempt(f.is_absolute() ? f : cwd / f);
    }
    (void)quitNow();
    return 0;
  }

  if (quitNow()) return 0;
  SingleInstance instance;
  if (!instance.acquire()) {
    if (!focusRunningWindow()) {
      alert("Quillmaren Companion 이 이미 실행 중입니다.\n작업 표시줄의 트레이 아이콘을 확인하세요.");
    }
    return 0;
  }
  if (!instance.problem().empty()) log.line(instance.problem());

  // The user interface: the folder watcher, the tray kit and the tray, until the user quits.
  const ProcessFn process = [&](const fs::path& shot) { return pipeline.processAttempt(shot); };
  watcher watch(clock, log, record, process, quit.get_token());
  std::unique_ptr<TrayKit> kit = platformTrayKit();
  // The folder whose .env remembers the pick is made only when the user is asked.
  const auto pickAndRemember = [&](const std::string& description) {
    (void)makeDirs(folders.envDir);
    return pickFolder(description);
  };
  Tray tray(TrayContext{
      .config = config,
      .log = log,
      .status = status,
      .kit = *kit,
      .server = server,
      .watch = watch,
      .ensureFolder =
          [&] {
            return ensureScreenshotsDir(status, log, folders.envDir, pickAndRemember)
                       ? status.screenshotsDir()
                       : std::string();
          },
      .scan =
          [&](const fs::path& dir, const Listing& listing, TimePoint from, std::stop_token stop) {
            return scanExisting(dir, listing, from, log, record, process, stop);
          },
      .changeFolder = [&] { return changeScreenshotsDir(status, log, folders.envDir, pickAndRemember); },
      .openFolder = [&](const std::string& folder) { return openFolder(folder, quit.get_token()); },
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
        const std::optional<TimePoint> until = server.upload.resumesAt();
        if (!until) return std::string();
        const std::tm t = localTime(*until);
        return fmt::format("{:02}:{:02}", t.tm_hour, t.tm_min);
      });
  status.setNoticeSink([&](NoticeKind kind, const std::string& text) { notifier.notice(kind, text); });
  watch.onGiveUp([&](const std::string& name) { status.notice(NoticeKind::shotGivenUp, name); });
  // What was given up while the server or the network failed is taken again once it answers.
  status.setAnswerSink([&] { watch.serverAnswered(); });
  status.setInputs({.givenUp = [&] { return watch.waiting(); }});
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
      // Started at login: no window until the user opens it from the tray.
      .showWindowAtStart = !cmd.background,
  };
  if (quitNow()) return 0;
  // With "--scan" the start-up pass has no lower bound.
  runUI(ui, cmd.scan ? TimePoint::min() : since);
  // The tray has waited for every task; these only make sure that nothing outlives what it uses.
  quit.request_stop();
  server.keys.stopBackground();
  watch.Stop();
  return 0;
}

}  // namespace qc
