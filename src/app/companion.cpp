#include "app/companion.h"

#include <cstdint>
#include <string>

#include "app/platform.h"
#include "app/screenshots_dir.h"
#include "app/settings.h"
#include "base/files.h"
#include "base/paths.h"

namespace qc {

namespace fs = std::filesystem;

Settings readSettings() {
  ProcessEnvironment env;
  const std::string exeDir = appDir();
  Settings s;
  // An installed copy (a folder the user cannot write, or one the setup program marked) keeps its
  // files in the user's folders.
  s.folders = appFolders(pathFromUTF8(exeDir), filesBesideExecutable(pathFromUTF8(exeDir)), userFolders(env));
  for (const auto& file : s.folders.envFiles) {
    if (auto read = loadEnv(file, env); !read) s.envErrors.push_back(read.error());
  }
  std::error_code ec;
  s.cwd = fs::current_path(ec);
  s.config = fillConfig(
      env, ConfigInputs{s.folders.base, s.cwd, [] { return findScreenshotsDir(localSearchRoots()); }});
  return s;
}

bool openOutput(const Settings& settings, Logger& log) {
  const fs::path output = pathFromUTF8(settings.config.outputDir);
  if (auto made = makeDirs(output); !made) {
    alert("출력 폴더를 만들 수 없습니다: " + made.error().message());
    return false;
  }
  // A log grown past 5 MiB keeps its last MiB, cut before this start writes its first line.
  const Result<std::uint64_t> trimmed = trimLogFile(output / "companion.log");
  log.open(output / "companion.log");
  log.logf("QuillmarenSnapshot Companion v{} [로컬 테스트] 시작", kVersion);
  if (!trimmed) {
    log.logf("주의: companion.log 를 줄이지 못했습니다: {}", trimmed.error().message());
  } else if (*trimmed > 0) {
    log.logf("companion.log 가 {} MiB 를 넘어 앞부분 {} 바이트를 지웠습니다", kLogTrimAt >> 20, *trimmed);
  }
  for (const Error& e : settings.envErrors) log.logf(".env 를 읽지 못해 건너뜁니다: {}", e.message());
  return true;
}

namespace {

StatusEvents withKeyStoreName(StatusEvents events) {
  events.keyStoreName = std::string(keyStoreAdvice());
  return events;
}

}  // namespace

Companion::Companion(const Settings& settings, Clock& clock, Logger& log, KeyRead keyRead,
                     StatusEvents events, std::stop_token quit)
    : config(settings.config),
      log(log),
      folder(settings.config.screenshotsDir),
      status(folder, clock, withKeyStoreName(std::move(events))),
      // The device key lives in the credential store under this server's host, so that a
      // different server has a different key.
      keyStore(keychainUser(config.baseURL)),
      server(config, clock, log, status, keyStore, HttpClients(), quit),
      record(pathFromUTF8(config.outputDir), clock, &log, quit),
      // A state file that cannot be used leaves the record's earliest entry as the bound.
      state(pathFromUTF8(config.outputDir), clock, &log, [this] { return record.oldestEntry(); }),
      pipeline(
          config, log, status, record, [this](const std::string& png) { return server.ocr.recognize(png); },
          [this] { (void)server.upload.flushOutbox(); }, quit) {
  if (keyRead == KeyRead::now) {
    if (auto key = server.keys.storedKey(); !key) {
      log.line(key.error().message());
      status.recordProblem(ProblemKind::keyStore, keyStoreProblem(key.error()));
    } else if (key->empty()) {
      log.logf("기기 키가 없습니다 — 처음 업로드할 때 받습니다 ({})", config.baseURL);
    }
  }
  if (auto loaded = record.loadProcessed(); !loaded)
    log.logf("처리 기록을 읽지 못해 빈 기록으로 시작합니다: {}", loaded.error().message());
  if (int pruned = record.pruneProcessed(clock.now()); pruned > 0)
    log.logf("오래된 처리 기록 {}건 정리", pruned);
  // "오늘 처리" counts the day: the pages that earlier runs stored today count too.
  if (const DayCount today = record.storedOn(clock.now()); today.pages > 0)
    status.startDay(today.pages, today.rows);
  // Every road but help keeps the first-run time; a first run writes it now.
  since = state.loadState().Since;
}

}  // namespace qc
