#include "app/entry.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/help.h"
#include "app/platform.h"
#include "app/settings.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"
#include "app/screenshots_dir.h"
#include "app/state.h"
#include "pipeline/process.h"
#include "pipeline/processed.h"
#include "server/key_store.h"
#include "server/server.h"
#include "status/status.h"

namespace qc {

namespace fs = std::filesystem;

namespace {

// Where the subsystems join the roads: the outbox upload, and those not wired yet (user
// interface, the running window). An empty road ends the program quietly with status 0.
struct Roads {
  std::function<void()> upload;                // "--upload": send the outbox once
  std::function<void(TimePoint since)> runUI;  // no file names: the tray until quit
  std::function<bool()> focusRunningWindow;    // another instance runs: bring it forward
};

}  // namespace

int runCompanion(int argc, char** argv) {
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::string text = helpText() + "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    }
  }

  ProcessEnvironment env;
  const fs::path app = appDir();
  loadEnv(app / ".env", env);
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  Config config = fillConfig(env, ConfigInputs{app, cwd, [] { return findScreenshotsDir(localSearchRoots()); }});

  if (auto made = makeDirs(config.outputDir); !made) {
    alert("출력 폴더를 만들 수 없습니다: " + made.error().message());
    return 1;
  }

  SystemClock clock;
  Logger log(clock);
  log.open(fs::path(config.outputDir) / "companion.log");
  Status status(config);
  log.logf("QuillmarenSnapshot Companion v{} [로컬 테스트] 시작", kVersion);

  // The server client. The device key lives in the credential store under this server's host,
  // so that a different server has a different key.
  keychainStore keyStore(keychainUser(config.baseURL));
  Server server(config, clock, log, status, keyStore);
  status.setInputs(
      {.blocked = [&] { return server.keys.blocked(); }, .haveKey = [&] { return server.keys.haveKey(); }});
  if (auto key = server.keys.storedKey(); !key) {
    log.line(key.error().message());
    status.recordProblem(key.error().message());
  } else if (key->empty()) {
    log.logf("기기 키가 없습니다 — 처음 업로드할 때 받습니다 ({})", config.baseURL);
  }

  ProcessedRecord record(config.outputDir, clock);
  record.loadProcessed();
  if (int pruned = record.pruneProcessed(clock.now()); pruned > 0) log.logf("오래된 처리 기록 {}건 정리", pruned);

  // Every road but help keeps the first-run time; a first run writes it now.
  StateFile state(config.outputDir, clock);
  const TimePoint since = state.loadState().Since;

  Pipeline pipeline(
      config, log, status, record, [&](const std::string& png) { return server.ocr.recognize(png); },
      [&] { (void)server.upload.flushOutbox(); });

  Roads roads;
  roads.upload = [&] {
    const FlushResult sent = server.upload.flushOutbox();
    log.logf("{} — 보냄 {} · 거절 {} · 남음 {}", server.upload.describeUpload(), sent.sent, sent.rejected,
             sent.remaining);
  };
  bool scan = false;
  std::vector<fs::path> files;
  for (const auto& a : args) {
    if (a == "--scan") {
      scan = true;
    } else if (a == "--upload") {
      if (roads.upload) roads.upload();
      return 0;
    } else if (a.starts_with("--")) {
      continue;
    } else {
      files.emplace_back(a);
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
  if (instance.acquire()) {
    // With "--scan" the start-up pass has no lower bound.
    if (roads.runUI) roads.runUI(scan ? TimePoint::min() : since);
    return 0;
  }
  if (!(roads.focusRunningWindow && roads.focusRunningWindow())) {
    alert("Quillmaren Companion 이 이미 실행 중입니다.\n작업 표시줄의 트레이 아이콘을 확인하세요.");
  }
  return 0;
}

}  // namespace qc
