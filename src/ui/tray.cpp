#include "ui/tray.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <system_error>

#include "base/paths.h"
#include "base/priority.h"
#include "base/text.h"

namespace qc {

TrayIconState trayIconState(const companionStatus& s) {
  if (s.Connection == "blocked" || s.Unreachable ||
      (s.Connection == "issuing" && s.KeyStoreMissing && !s.KeyInMemory))
    return TrayIconState::failing;
  if (!s.Watching || s.Paused) return TrayIconState::paused;
  if (!s.Working.empty()) return TrayIconState::working;
  return TrayIconState::normal;
}

std::optional<TrayCommand> windowCommandFrom(std::string_view text) {
  static constexpr std::pair<std::string_view, TrayCommand> kCommands[] = {
      {"watch", TrayCommand::watch},
      {"stop", TrayCommand::stop},
      {"quit", TrayCommand::quit},
      {"pickFolder", TrayCommand::pickFolder},
      {"openOutput", TrayCommand::openOutput},
      {"autostartOn", TrayCommand::autostartOn},
      {"autostartOff", TrayCommand::autostartOff},
      {"retryNow", TrayCommand::retryNow},
  };
  for (const auto& [name, command] : kCommands)
    if (name == text) return command;
  return std::nullopt;
}

Tray::Tray(TrayContext ctx) : ctx_(std::move(ctx)) {}

Tray::~Tray() { shutdown(); }

bool Tray::windowCommand(std::string_view text) {
  const std::optional<TrayCommand> command = windowCommandFrom(text);
  if (!command) return false;
  // Counted before it is queued, so that the status never shows a queued command as not busy.
  ctx_.status.commandQueued();
  {
    std::lock_guard lock(mu_);
    if (commands_.size() < kCommandQueueRoom) {
      commands_.push_back(*command);
      wake_.notify_all();
      return true;
    }
  }
  ctx_.status.commandHandled();
  ctx_.log.logf("창 명령 \"{}\" 를 버렸습니다: 앞선 명령이 아직 처리 중입니다", text);
  return false;
}

void Tray::click(TrayCommand command) {
  // Runs on the kit's thread: only records the click for the event loop.
  std::lock_guard lock(mu_);
  clicks_.push_back(command);
  wake_.notify_all();
}

void Tray::trayOnReady(TimePoint since) {
  started_.store(true);
  ctx_.status.setTooltipSink([this](const std::string& text) { ctx_.kit.setTooltip(text); });
  ctx_.kit.setIcon(ctx_.icon);
  ctx_.kit.setTitle("");

  if (window_) {
    itemOpen_ = ctx_.kit.addItem("창 열기", "Quillmaren Snapshot 창 열기",
                                 [this] { click(TrayCommand::openWindow); });
    ctx_.kit.addSeparator();
  }
  itemWatch_ = ctx_.kit.addItem("감시", "Screenshots 폴더 감시 시작", [this] { click(TrayCommand::watch); });
  itemStop_ = ctx_.kit.addItem("중단", "감시 중단", [this] { click(TrayCommand::stop); });
  if (ctx_.changeFolder) {
    ctx_.kit.addItem("Screenshots 폴더 변경…", "감시할 Screenshots 폴더를 다시 고릅니다",
                     [this] { click(TrayCommand::pickFolder); });
  }
  if (ctx_.openFolder) {
    ctx_.kit.addItem("출력 폴더 열기", "저장한 페이지와 로그가 있는 폴더를 엽니다",
                     [this] { click(TrayCommand::openOutput); });
  }
  if (ctx_.startsAtLogin && ctx_.setStartAtLogin) {
    itemLogin_ = ctx_.kit.addCheckItem("로그인할 때 시작", "로그인하면 Companion 을 트레이로 시작합니다",
                                       ctx_.startsAtLogin(), [this] { click(TrayCommand::toggleLogin); });
  }
  ctx_.kit.addSeparator();
  itemQuit_ = ctx_.kit.addItem("종료", "Companion 종료", [this] { click(TrayCommand::quit); });

  try {
    upload_ = std::jthread([this](std::stop_token stop) {
      enterBackgroundPriority();
      ctx_.server.upload.uploadLoop(stop);
    });
    ctx_.status.setStarting(true);
    eventTask_ = std::jthread([this, since] { eventLoop(since); });
  } catch (const std::system_error& e) {
    // Without its tasks the tray can do nothing: end the program rather than sit there idle.
    ctx_.status.setStarting(false);
    ctx_.log.logf("실패: 작업을 시작하지 못했습니다 ({})", e.what());
    quit();
  }
}

void Tray::trayOnExit() {
  // Only signals: this runs on the kit's thread, which a task may still need (a dialog) until
  // the kit's loop has ended. shutdown() waits for the tasks.
  ctx_.quit.request_stop();
  upload_.request_stop();
  std::lock_guard lock(mu_);
  leave_ = true;
  wake_.notify_all();
}

void Tray::shutdown() {
  // Every wait and exchange in flight ends on this at once; the joins below then take a moment.
  ctx_.quit.request_stop();
  {
    std::lock_guard lock(mu_);
    leave_ = true;
    wake_.notify_all();
  }
  upload_.request_stop();
  ctx_.server.keys.stopBackground();
  if (eventTask_.joinable() && eventTask_.get_id() != std::this_thread::get_id()) eventTask_.join();
  // The event loop may have started a key task or the watcher just before it saw the signal.
  ctx_.server.keys.stopBackground();
  if (upload_.joinable()) upload_.join();
  ctx_.watch.Stop();
  if (started_.load() && !ended_.exchange(true)) ctx_.log.line("종료");
}

void Tray::updateMenu() {
  const bool watching = ctx_.watch.running();
  ctx_.kit.setEnabled(itemWatch_, !watching);
  ctx_.kit.setEnabled(itemStop_, watching);
  ctx_.status.refreshTooltip();
  if (ctx_.iconFor) {
    // The icon file is written anew only when the state changes.
    const TrayIconState state = trayIconState(ctx_.status.currentStatus());
    if (state != shownIcon_) {
      shownIcon_ = state;
      ctx_.kit.setIcon(ctx_.iconFor(state));
    }
  }
}

void Tray::startWatching(bool scanFirst, TimePoint since) {
  if (ctx_.quit.stop_requested()) return;
  const std::string dir = ctx_.ensureFolder();
  if (dir.empty()) {
    updateMenu();
    return;
  }
  const std::filesystem::path folder = pathFromUTF8(dir);
  // The watcher knows exactly the files of this listing, and the pass takes its files from the
  // same listing: a screenshot that arrives while the pass runs is new to the watcher.
  Listing known = baseline(folder);
  Listing incomplete;
  // The pass runs at background priority on a thread of its own; this loop waits for it, so
  // that commands still come one at a time, and itself stays at normal priority.
  if (scanFirst) {
    incomplete =
        runAtBackgroundPriority([&] { return ctx_.scan(folder, known, since, ctx_.quit.get_token()); });
  }
  if (ctx_.quit.stop_requested()) return;
  ctx_.watch.Start(folder, std::move(known), std::move(incomplete));
  if (ctx_.watch.running()) ctx_.status.watchStarted();
  ctx_.log.logf("감시 중: {} (출력: {}) · {}", dir, ctx_.config.outputDir,
                ctx_.server.upload.describeUpload());
  updateMenu();
}

void Tray::stopWatching() {
  ctx_.watch.Stop();
  ctx_.log.line("감시 중단");
  updateMenu();
}

void Tray::changeFolder(TimePoint since) {
  if (!ctx_.changeFolder || !ctx_.changeFolder()) return;
  // Watching goes on in the new folder from now on; what lies there already is left for the
  // player to decide (as after "감시").
  ctx_.watch.Stop();
  startWatching(/*scanFirst=*/false, since);
}

void Tray::openOutput() {
  if (!ctx_.openFolder) return;
  if (auto opened = ctx_.openFolder(ctx_.config.outputDir); !opened) {
    ctx_.log.logf("출력 폴더를 열지 못했습니다: {} ({})", ctx_.config.outputDir, opened.error().message());
    // Where no file manager answers, the player can still go there: the window shows the path.
    ctx_.status.recordProblem(fmt::format("출력 폴더를 열지 못했습니다 — 파일 관리자에서 직접 여세요: {}",
                                          clipText(ctx_.config.outputDir)));
  }
}

void Tray::setStartAtLogin(bool on) {
  if (!ctx_.setStartAtLogin || !ctx_.startsAtLogin) return;
  if (!ctx_.setStartAtLogin(on)) {
    ctx_.log.line(on ? "로그인할 때 시작하도록 설정하지 못했습니다" : "로그인할 때 시작을 끄지 못했습니다");
  } else {
    ctx_.log.line(on ? "로그인할 때 시작: 켬" : "로그인할 때 시작: 끔");
  }
  ctx_.kit.setChecked(itemLogin_, ctx_.startsAtLogin());
}

void Tray::retryNow() {
  // The player asks not to wait: the key request's back-off and the screenshots' retries fall
  // due now, and the outbox is sent. A pause the server asked for is kept.
  ctx_.log.line("지금 다시 시도");
  ctx_.server.keys.retrySoon();
  ctx_.watch.retryNow();
  (void)ctx_.server.upload.flushOutbox();
  updateMenu();
}

void Tray::quit() {
  upload_.request_stop();
  ctx_.kit.quit();
}

void Tray::eventLoop(TimePoint since) {
  const std::stop_token quitting = ctx_.quit.get_token();
  // The flush and the first pass need the device key: the first read of the credential store,
  // begun at start-up, is given a moment to end. A store that does not answer holds up the start
  // no longer than that; the key task takes up what then waits for the key.
  (void)ctx_.server.keys.awaitFirstLookup(kFirstLookupWait, quitting);
  runAtBackgroundPriority([this] { (void)ctx_.server.upload.flushOutbox(); });
  startWatching(/*scanFirst=*/true, since);
  ctx_.status.setStarting(false);

  SteadyPoint nextTick = ctx_.clock.steadyNow() + ctx_.tick;
  // A quit that came before the loop (a signal while the program started) ends it here too.
  while (!quitting.stop_requested()) {
    std::optional<TrayCommand> command;
    bool fromWindow = false;
    bool tick = false;
    {
      std::unique_lock lock(mu_);
      const auto untilTick = std::max(nextTick - ctx_.clock.steadyNow(), SteadyPoint::duration::zero());
      wake_.wait_for(lock, quitting, untilTick,
                     [&] { return leave_ || !commands_.empty() || !clicks_.empty(); });
      if (leave_ || quitting.stop_requested()) break;
      if (!commands_.empty()) {
        command = commands_.front();
        commands_.pop_front();
        fromWindow = true;
      } else if (!clicks_.empty()) {
        command = clicks_.front();
        clicks_.pop_front();
      } else if (ctx_.clock.steadyNow() >= nextTick) {
        tick = true;
      } else {
        continue;
      }
    }

    if (tick) {
      nextTick = ctx_.clock.steadyNow() + ctx_.tick;
      if (ctx_.quit.stop_requested()) break;
      // The key task's pass has the start-up pass's lower bound (none with "--scan"), and is
      // run by the watcher while it watches, so that no screenshot is taken twice.
      ctx_.server.keys.ensureKey([since] { return since; },
                                 KeyTaskWork{
                                     .flush = [this] { (void)ctx_.server.upload.flushOutbox(); },
                                     .scan =
                                         [this](TimePoint from, std::stop_token stop) {
                                           const std::string dir = ctx_.folder.get();
                                           if (dir.empty()) return;
                                           ctx_.watch.catchUp(pathFromUTF8(dir), from, ctx_.scan, stop);
                                         },
                                 });
      updateMenu();
      continue;
    }
    if (!handle(*command, since)) break;
    if (fromWindow) ctx_.status.commandHandled();
  }
  quit();
}

bool Tray::handle(TrayCommand command, TimePoint since) {
  switch (command) {
    case TrayCommand::quit:
      return false;
    case TrayCommand::openWindow:
      if (window_) window_->Show();
      break;
    case TrayCommand::watch:
      startWatching(/*scanFirst=*/false, since);
      break;
    case TrayCommand::stop:
      stopWatching();
      break;
    case TrayCommand::pickFolder:
      changeFolder(since);
      break;
    case TrayCommand::openOutput:
      openOutput();
      break;
    case TrayCommand::autostartOn:
    case TrayCommand::autostartOff:
      setStartAtLogin(command == TrayCommand::autostartOn);
      break;
    case TrayCommand::toggleLogin:
      if (ctx_.startsAtLogin) setStartAtLogin(!ctx_.startsAtLogin());
      break;
    case TrayCommand::retryNow:
      retryNow();
      break;
  }
  return true;
}

}  // namespace qc
