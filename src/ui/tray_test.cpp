#include "ui/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/priority.h"
#include "pipeline/processed.h"
#include "server/errors.h"
#include "server/testing/loopback_server.h"
#include "server/testing/memory_store.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "ui/run_ui.h"

namespace qc {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

using testing::eventually;

// A tray kit driven by the test: run() calls onReady, then waits for quit(); clicks come from
// the test.
class ScriptedKit final : public TrayKit {
 public:
  struct Item {
    std::string title, tooltip;  // "-" for a separator
    bool enabled = true;
    Callback onClick;
    bool checkable = false, checked = false;
  };

  void run(Callback onReady, Callback onExit) override {
    onReady();
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return quit_; });
    }
    onExit();
    exits_++;
  }
  void registerOn(Callback, Callback) override { ADD_FAILURE() << "the tray alone runs its own loop"; }
  void quit() override {
    std::lock_guard lock(mu_);
    quit_ = true;
    cv_.notify_all();
  }
  void setIcon(std::string_view ico) override {
    std::lock_guard lock(mu_);
    icon_ = ico;
  }
  void setTooltip(const std::string& text) override {
    std::lock_guard lock(mu_);
    tooltip_ = text;
  }
  void setTitle(const std::string& text) override {
    std::lock_guard lock(mu_);
    title_ = text;
  }
  int addItem(const std::string& title, const std::string& tooltip, Callback onClick) override {
    std::lock_guard lock(mu_);
    items_.push_back({title, tooltip, true, std::move(onClick)});
    return static_cast<int>(items_.size()) - 1;
  }
  void addSeparator() override {
    std::lock_guard lock(mu_);
    items_.push_back({"-", "", false, nullptr});
  }
  void setEnabled(int item, bool enabled) override {
    std::lock_guard lock(mu_);
    items_.at(static_cast<size_t>(item)).enabled = enabled;
  }
  int addCheckItem(const std::string& title, const std::string& tooltip, bool checked,
                   Callback onClick) override {
    std::lock_guard lock(mu_);
    items_.push_back({title, tooltip, true, std::move(onClick), true, checked});
    return static_cast<int>(items_.size()) - 1;
  }
  void setChecked(int item, bool checked) override {
    std::lock_guard lock(mu_);
    items_.at(static_cast<size_t>(item)).checked = checked;
  }
  void setLeftClick(Callback) override {}

  void click(const std::string& title) {
    Callback cb;
    {
      std::lock_guard lock(mu_);
      for (auto& it : items_)
        if (it.title == title && it.enabled) cb = it.onClick;
    }
    ASSERT_TRUE(cb) << title << " is not an enabled item";
    cb();
  }
  std::vector<std::string> menu() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& it : items_)
      out.push_back(it.title == "-" ? "-"
                    : it.checkable
                        ? std::string(it.checked ? "[x] " : "[ ] ") + it.title + " (" + it.tooltip + ")"
                        : it.title + " (" + it.tooltip + ")");
    return out;
  }
  // "감시" and "중단" enabled: e.g. "+감시 -중단".
  std::string watchItems() {
    std::lock_guard lock(mu_);
    std::string out;
    for (auto& it : items_)
      if (it.title == "감시" || it.title == "중단")
        out += (out.empty() ? "" : " ") + std::string(it.enabled ? "+" : "-") + it.title;
    return out;
  }
  std::string tooltip() {
    std::lock_guard lock(mu_);
    return tooltip_;
  }
  std::string title() {
    std::lock_guard lock(mu_);
    return title_;
  }
  std::string icon() {
    std::lock_guard lock(mu_);
    return icon_;
  }
  std::atomic<int> exits_{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  std::vector<Item> items_;
  std::string tooltip_, title_ = "unset", icon_;
};

class FakeWindow final : public mainWindow {
 public:
  void Show() override { shown++; }
  std::atomic<int> shown{0};
};

class TrayTest : public ::testing::Test {
 protected:
  TrayTest() : out_(std::tmpfile()), log_(clock_, out_) {
    std::filesystem::create_directories(shots_);
    config_.baseURL = srv_.url();
    config_.outputDir = pathText(dir_.path() / "out");
    std::filesystem::create_directories(pathFromUTF8(config_.outputDir));
    srv_.on("POST", "/api/companion/keys", [](const auto&) {
      return testing::LoopbackServer::Reply{200, R"({"key":"qdk_new","key_id":1})"};
    });
  }
  ~TrayTest() override {
    if (ui_.joinable()) {
      kit_.quit();
      ui_.join();
    }
    server_.keys.stopBackground();
    std::fclose(out_);
  }

  void start(TimePoint since = TimePoint::min()) {
    ui_ = std::thread([this, since] { runTrayOnly(tray_, kit_, since); });
  }
  // Ends the program with "quit" and waits for the user interface to return.
  void quitAndWait() {
    ASSERT_TRUE(tray_.windowCommand("quit"));
    ui_.join();
  }
  bool started() {
    return eventually([&] { return !status_.currentStatus().Starting && watch_.running(); });
  }
  void shot(const std::string& name) {
    std::ofstream(shots_ / pathFromUTF8(name), std::ios::binary) << "not really a png";
  }
  std::vector<std::string> logLines() { return testing::logLines(out_); }
  std::string lastLine() { return testing::lastLogLine(out_); }
  int count(const std::string& line) {
    auto lines = logLines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  std::vector<std::string> processedNames() {
    std::lock_guard lock(mu_);
    return processed_;
  }

  testing::TempDir dir_;
  std::filesystem::path shots_ = dir_.path() / "shots";
  testing::LoopbackServer srv_;
  Config config_;
  SystemClock clock_;
  std::FILE* out_;
  Logger log_;
  WatchedFolder folder_{pathText(shots_)};
  // Reads the watcher, the server and the tray, made below: nothing reads the status before the
  // tray starts.
  Status status_{folder_, clock_,
                 StatusEvents{.watching = [this] { return watch_.running(); },
                              .blocked = [this] { return server_.keys.blocked(); },
                              .haveKey = [this] { return server_.keys.haveKey(); },
                              .windowExists = [this] { return tray_.windowExists(); }}};
  MemoryStore store_;
  std::stop_source quit_;  // the program's stop signal
  Server server_{config_, clock_, log_, status_, store_, HttpClients(), quit_.get_token()};
  ProcessedRecord record_{dir_.path() / "out", clock_};

  std::mutex mu_;                       // guards processed_, scans_, background_
  std::vector<std::string> processed_;  // names handed to the pipeline, in order
  std::vector<bool> background_;        // for each of them: whether its thread ran at background priority
  std::vector<TimePoint> scans_;        // the since of each one-off pass
  ProcessFn process_ = [this](const std::filesystem::path& p) -> Result<void> {
    std::lock_guard lock(mu_);
    processed_.push_back(pathText(p.filename()));
    background_.push_back(atBackgroundPriority());
    return {};
  };
  watcher watch_{clock_, log_, record_, [this](const std::filesystem::path& p) { return process_(p); },
                 quit_.get_token()};

  // ensureFolder blocks while `hold_` is set, so that the event loop can be kept busy.
  std::mutex holdMu_;
  std::condition_variable holdCv_;
  bool hold_ = false;
  std::atomic<int> holding_{0};
  std::atomic<bool> noFolder_{false};
  std::atomic<bool> loopInBackground_{false};  // ensureFolder, run by the event loop, saw background priority

  // The folder and login items' stand-ins.
  std::string newFolder_;  // what the folder picker answers, empty: cancelled; guarded by mu_
  std::atomic<int> picks_{0};
  std::vector<std::string> opened_;  // guarded by mu_
  std::atomic<bool> login_{false}, loginFails_{false}, openFails_{false};

  ScriptedKit kit_;
  Tray tray_{TrayContext{
      .config = config_,
      .clock = clock_,
      .log = log_,
      .status = status_,
      .folder = folder_,
      .kit = kit_,
      .server = server_,
      .watch = watch_,
      .ensureFolder =
          [this] {
            std::unique_lock lock(holdMu_);
            holding_++;
            if (atBackgroundPriority()) loopInBackground_ = true;
            holdCv_.wait(lock, [&] { return !hold_; });
            holding_--;
            return noFolder_ ? std::string() : folder_.get();
          },
      .scan =
          [this](const std::filesystem::path& dir, const Listing& listing, TimePoint since,
                 std::stop_token stop) {
            {
              std::lock_guard lock(mu_);
              scans_.push_back(since);
            }
            return scanExisting(dir, listing, since, log_, record_, process_, stop);
          },
      .changeFolder =
          [this] {
            std::string folder;
            {
              std::lock_guard lock(mu_);
              folder = newFolder_;
            }
            ++picks_;
            if (folder.empty()) return false;
            status_.setScreenshotsDir(folder);
            return true;
          },
      .openFolder = [this](const std::string& folder) -> Result<void> {
        std::lock_guard lock(mu_);
        opened_.push_back(folder);
        if (openFails_) return fail("xdg-open 이 실패했습니다 (종료 상태 3: xdg-open: no method available)");
        return {};
      },
      .startsAtLogin = [this] { return login_.load(); },
      .setStartAtLogin =
          [this](bool on) {
            if (loginFails_) return false;
            login_ = on;
            return true;
          },
      .icon = "ICON-BYTES",
      .tick = 20ms,
      .quit = quit_,
  }};
  std::thread ui_;
};

TEST_F(TrayTest, FirstStartScansThenWatchesAndMenuFollowsTheWatcher) {
  ASSERT_TRUE(store_.Set("qdk_stored"));
  ASSERT_TRUE(server_.keys.storedKey());
  shot("before.png");
  start();
  ASSERT_TRUE(started());
  EXPECT_THAT(processedNames(), ElementsAre("before.png"));
  EXPECT_EQ(kit_.menu(),
            (std::vector<std::string>{"감시 (Screenshots 폴더 감시 시작)", "중단 (감시 중단)",
                                      "Screenshots 폴더 변경… (감시할 Screenshots 폴더를 다시 고릅니다)",
                                      "출력 폴더 열기 (저장한 페이지와 로그가 있는 폴더를 엽니다)",
                                      "[ ] 로그인할 때 시작 (로그인하면 Companion 을 트레이로 시작합니다)",
                                      "-", "종료 (Companion 종료)"}));
  EXPECT_EQ(kit_.title(), "");
  EXPECT_EQ(kit_.icon(), "ICON-BYTES");
  EXPECT_TRUE(eventually([&] { return kit_.watchItems() == "-감시 +중단"; }));
  EXPECT_TRUE(eventually([&] { return !kit_.tooltip().empty(); }));  // refreshed on the tick
  const std::string watching = "감시 중: " + pathText(shots_) + " (출력: " + config_.outputDir + ") · " +
                               server_.upload.describeUpload();
  EXPECT_EQ(count(watching), 1);

  // A new screenshot reaches the pipeline through the watcher.
  shot("new.png");
  EXPECT_TRUE(eventually([&] { return processedNames().size() == 2; }));

  kit_.click("중단");
  EXPECT_TRUE(eventually([&] { return kit_.watchItems() == "+감시 -중단"; }));
  EXPECT_FALSE(watch_.running());
  EXPECT_EQ(count("감시 중단"), 1);

  // Later starts do not scan again; clicking "감시" while watching only logs the line again.
  shot("while-stopped.png");
  kit_.click("감시");
  EXPECT_TRUE(eventually([&] { return kit_.watchItems() == "-감시 +중단"; }));
  ASSERT_TRUE(tray_.windowCommand("watch"));
  EXPECT_TRUE(eventually([&] { return count(watching) == 3; }));
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(scans_.size(), 1u);
  }
  EXPECT_EQ(processedNames().size(), 2u);

  quitAndWait();
  EXPECT_FALSE(watch_.running());
  EXPECT_EQ(kit_.exits_, 1);
  EXPECT_EQ(lastLine(), "종료");
}

TEST_F(TrayTest, WindowCommandsAreQueuedWithRoomForEight) {
  ASSERT_TRUE(store_.Set("qdk_stored"));
  start();
  ASSERT_TRUE(started());

  // Only the three commands, exactly as written.
  for (const char* bad : {"Watch", "QUIT", "", " stop", "stop ", "start"}) {
    EXPECT_FALSE(tray_.windowCommand(bad)) << bad;
  }
  EXPECT_FALSE(status_.currentStatus().Busy);

  // Keep the loop busy inside a start of watching, then queue nine more.
  {
    std::lock_guard lock(holdMu_);
    hold_ = true;
  }
  ASSERT_TRUE(tray_.windowCommand("watch"));
  ASSERT_TRUE(eventually([&] { return holding_ == 1; }));
  const char* nine[] = {"stop", "watch", "stop", "watch", "stop", "watch", "stop", "watch", "quit"};
  std::vector<bool> accepted;
  for (const char* c : nine) accepted.push_back(tray_.windowCommand(c));
  EXPECT_THAT(accepted, ElementsAre(true, true, true, true, true, true, true, true, false));
  EXPECT_EQ(count("창 명령 \"quit\" 를 버렸습니다: 앞선 명령이 아직 처리 중입니다"), 1);
  EXPECT_EQ(count("창 명령 \"Watch\" 를 버렸습니다: 앞선 명령이 아직 처리 중입니다"), 0);
  EXPECT_TRUE(status_.currentStatus().Busy);

  {
    std::lock_guard lock(holdMu_);
    hold_ = false;
  }
  holdCv_.notify_all();
  // Handled in order: after the held "watch", four stop/watch pairs, ending with watching.
  EXPECT_TRUE(eventually([&] { return count("감시 중단") == 4 && !status_.currentStatus().Busy; }));
  EXPECT_TRUE(watch_.running());
  auto lines = logLines();
  std::vector<std::string> order;
  for (auto& l : lines)
    if (l == "감시 중단" || l.starts_with("감시 중: ")) order.push_back(l == "감시 중단" ? "stop" : "watch");
  EXPECT_THAT(order, ElementsAre("watch", "watch", "stop", "watch", "stop", "watch", "stop", "watch", "stop",
                                 "watch"));
  quitAndWait();
  EXPECT_EQ(lastLine(), "종료");
}

TEST_F(TrayTest, WithAWindowTheMenuOpensIt) {
  ASSERT_TRUE(store_.Set("qdk_stored"));
  FakeWindow window;
  tray_.setWindow(&window);
  start();
  ASSERT_TRUE(started());
  const std::vector<std::string> menu = kit_.menu();
  EXPECT_THAT(std::vector<std::string>(menu.begin(), menu.begin() + 4),
              ElementsAre("창 열기 (Quillmaren Snapshot 창 열기)", "-", "감시 (Screenshots 폴더 감시 시작)",
                          "중단 (감시 중단)"));
  EXPECT_THAT(std::vector<std::string>(menu.end() - 2, menu.end()),
              ElementsAre("-", "종료 (Companion 종료)"));
  kit_.click("창 열기");
  EXPECT_TRUE(eventually([&] { return window.shown == 1; }));
  kit_.click("종료");
  ui_.join();
  EXPECT_EQ(kit_.exits_, 1);
  EXPECT_EQ(lastLine(), "종료");
}

TEST_F(TrayTest, AddedItemsChangeTheFolderOpenTheOutputAndSetTheStartAtLogin) {
  ASSERT_TRUE(store_.Set("qdk_stored"));
  start();
  ASSERT_TRUE(started());

  // A cancelled picker changes nothing; a picked folder is watched from then on.
  kit_.click("Screenshots 폴더 변경…");
  ASSERT_TRUE(eventually([&] { return picks_ == 1; }));
  const std::filesystem::path other = dir_.path() / "다른 폴더";
  std::filesystem::create_directories(other);
  {
    std::lock_guard lock(mu_);
    newFolder_ = pathText(other);
  }
  ASSERT_TRUE(tray_.windowCommand("pickFolder"));
  EXPECT_TRUE(eventually([&] {
    return count("감시 중: " + pathText(other) + " (출력: " + config_.outputDir + ") · " +
                 server_.upload.describeUpload()) == 1;
  })) << ::testing::PrintToString(logLines());
  EXPECT_TRUE(watch_.running());
  std::ofstream(other / "there.png", std::ios::binary) << "x";
  shot("not-here-any-more.png");
  EXPECT_TRUE(eventually([&] { return processedNames().size() == 1; }));
  EXPECT_THAT(processedNames(), ElementsAre("there.png"));

  kit_.click("출력 폴더 열기");
  ASSERT_TRUE(tray_.windowCommand("openOutput"));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu_);
    return opened_ == std::vector<std::string>{config_.outputDir, config_.outputDir};
  }));
  // Without a file manager the log says why and the window gives the path to go to by hand.
  openFails_ = true;
  ASSERT_TRUE(tray_.windowCommand("openOutput"));
  EXPECT_TRUE(eventually([&] {
    return count("출력 폴더를 열지 못했습니다: " + config_.outputDir +
                 " (xdg-open 이 실패했습니다 (종료 상태 3: xdg-open: no method available))") == 1;
  })) << ::testing::PrintToString(logLines());
  EXPECT_EQ(status_.lastProblem(),
            "출력 폴더를 열지 못했습니다 — 파일 관리자에서 직접 여세요: " + config_.outputDir);

  // The check mark follows what was stored, also when storing fails.
  const std::string login = "로그인할 때 시작 (로그인하면 Companion 을 트레이로 시작합니다)";
  auto loginItem = [&] { return kit_.menu().at(4); };
  kit_.click("로그인할 때 시작");
  EXPECT_TRUE(eventually([&] { return login_ && loginItem() == "[x] " + login; }));
  ASSERT_TRUE(tray_.windowCommand("autostartOff"));
  EXPECT_TRUE(eventually([&] { return !login_ && loginItem() == "[ ] " + login; }));
  loginFails_ = true;
  ASSERT_TRUE(tray_.windowCommand("autostartOn"));
  EXPECT_TRUE(eventually([&] { return count("로그인할 때 시작하도록 설정하지 못했습니다") == 1; }));
  EXPECT_EQ(loginItem(), "[ ] " + login);
  EXPECT_EQ(count("로그인할 때 시작: 켬"), 1);
  EXPECT_EQ(count("로그인할 때 시작: 끔"), 1);
  EXPECT_FALSE(status_.currentStatus().Busy);
  quitAndWait();
}

TEST(TrayIcon, StateFollowsTheStatus) {
  const companionStatus fine{.Connection = "ready", .Watching = true};
  struct {
    const char* name;
    std::function<void(companionStatus&)> change;
    TrayIconState want;
  } cases[] = {
      {"watching, nothing in hand", [](companionStatus&) {}, TrayIconState::normal},
      {"a screenshot in hand", [](companionStatus& s) { s.Working = "a.png"; }, TrayIconState::working},
      {"key being issued", [](companionStatus& s) { s.Connection = "issuing"; }, TrayIconState::normal},
      {"watching stopped", [](companionStatus& s) { s.Watching = false; }, TrayIconState::paused},
      {"server limit", [](companionStatus& s) { s.Paused = true, s.Working = "a.png"; },
       TrayIconState::paused},
      {"no answer", [](companionStatus& s) { s.Unreachable = true, s.Watching = false; },
       TrayIconState::failing},
      {"blocked", [](companionStatus& s) { s.Connection = "blocked"; }, TrayIconState::failing},
      {"key store unreadable", [](companionStatus& s) { s.Connection = "issuing", s.KeyStoreMissing = true; },
       TrayIconState::failing},
      // A key kept in memory for want of a store still uploads.
      {"no key store", [](companionStatus& s) { s.KeyStoreMissing = s.KeyInMemory = true; },
       TrayIconState::normal},
      {"no key store, key being issued",
       [](companionStatus& s) { s.Connection = "issuing", s.KeyStoreMissing = s.KeyInMemory = true; },
       TrayIconState::normal},
  };
  for (const auto& c : cases) {
    companionStatus s = fine;
    c.change(s);
    EXPECT_EQ(trayIconState(s), c.want) << c.name;
  }
}

// "지금 다시 시도": the outbox is sent now instead of at the next round of the upload loop.
TEST_F(TrayTest, RetryNowSendsTheOutboxAtOnce) {
  ASSERT_TRUE(store_.Set("qdk_stored"));
  std::atomic<int> uploads{0};
  srv_.on("POST", "/api/lfg-snapshots", [&](const auto&) {
    ++uploads;
    return testing::LoopbackServer::Reply{201, "{}"};
  });
  start();
  ASSERT_TRUE(started());
  const std::filesystem::path outbox = pathFromUTF8(config_.outputDir) / "outbox";
  std::filesystem::create_directories(outbox);
  ASSERT_TRUE(writeFileAtomic(outbox / "p.png", "PNG"));
  ASSERT_TRUE(writeFileAtomic(outbox / "p.json", "{}"));
  ASSERT_TRUE(tray_.windowCommand("retryNow"));
  EXPECT_TRUE(eventually([&] { return uploads == 1 && !status_.currentStatus().Busy; }));
  EXPECT_FALSE(std::filesystem::exists(outbox / "p.json"));
  EXPECT_EQ(count("지금 다시 시도"), 1);
  EXPECT_FALSE(tray_.windowCommand("retrynow")) << "commands are matched exactly";
  quitAndWait();
}

TEST_F(TrayTest, NoFolderLeavesWatchingOffAndTheTickFetchesAKey) {
  noFolder_ = true;
  shot("old.png");
  // The credential store fails at first, so that the start's flush gets no key.
  store_.failWith(Error("store locked"));
  const TimePoint since(std::chrono::seconds(1000));
  start(since);
  ASSERT_TRUE(eventually([&] { return !status_.currentStatus().Starting; }));
  EXPECT_FALSE(watch_.running());
  EXPECT_TRUE(eventually([&] { return kit_.watchItems() == "+감시 -중단"; }));
  EXPECT_FALSE(server_.keys.haveKey());
  EXPECT_TRUE(processedNames().empty());

  // Once the store works, a tick starts the background fetch, which then sends the outbox and
  // runs its own pass over the folder that is set, with the start-up pass's lower bound.
  store_.failWith(std::nullopt);
  EXPECT_TRUE(eventually([&] { return server_.keys.haveKey(); }));
  EXPECT_EQ(srv_.requests("POST", "/api/companion/keys").size(), 1u);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu_);
    return scans_.size() == 1;
  })) << ::testing::PrintToString(logLines());
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(scans_.size(), 1u);
    EXPECT_EQ(scans_[0], since);
  }
  EXPECT_TRUE(eventually([&] { return status_.currentStatus().Connection == "ready"; }));
  quitAndWait();
}

TEST_F(TrayTest, QuittingDuringTheFirstPassEndsItAndStartsNothing) {
  ASSERT_TRUE(store_.Set("qdk_stored"));
  shot("a.png");
  shot("b.png");
  // The first file stays in hand until the program quits, as an OCR job that never finishes.
  std::atomic<bool> inHand{false};
  process_ = [&](const std::filesystem::path& p) -> Result<void> {
    {
      std::lock_guard lock(mu_);
      processed_.push_back(pathText(p.filename()));
    }
    inHand = true;
    while (!quit_.stop_requested()) std::this_thread::sleep_for(1ms);
    return fail(Error(errStopped));
  };
  start();
  ASSERT_TRUE(eventually([&] { return inHand.load(); }));
  kit_.quit();  // a signal to the headless kit
  ui_.join();
  EXPECT_THAT(processedNames(), ElementsAre("a.png")) << "the pass stops between files";
  EXPECT_FALSE(watch_.running());
  const auto lines = logLines();
  EXPECT_EQ(lastLine(), "종료");
  EXPECT_EQ(count("종료"), 1);
  for (const auto& l : lines) EXPECT_THAT(l, Not(HasSubstr("감시 중"))) << "no watcher after quitting";
}

TEST_F(TrayTest, AScreenshotArrivingDuringTheFirstPassIsTakenInTheSameRun) {
  ASSERT_TRUE(store_.Set("qdk_stored"));
  shot("a.png");
  std::atomic<bool> first{true};
  process_ = [&](const std::filesystem::path& p) -> Result<void> {
    // While the pass holds the first screenshot, the game saves another.
    if (first.exchange(false)) shot("late.png");
    std::lock_guard lock(mu_);
    processed_.push_back(pathText(p.filename()));
    return {};
  };
  start();
  ASSERT_TRUE(started());
  EXPECT_TRUE(eventually([&] { return processedNames().size() == 2; }));
  EXPECT_THAT(processedNames(), ElementsAre("a.png", "late.png"));
  quitAndWait();
}

TEST_F(TrayTest, TheKeyTasksPassTakesWhatTheStartLeftOnceEach) {
  // "--scan" with a key that the credential store gives only after the start: the start's pass
  // stops at the first screenshot for want of the key; the key task's pass then takes the old
  // ones from the same lower bound (none), while screenshots saved in the first seconds go
  // through the watcher: each is taken once, never by two tasks at once.
  ASSERT_TRUE(store_.Set("qdk_stored"));
  store_.failWith(Error("store locked"));
  for (const char* name : {"old1.png", "old2.png"}) {
    shot(name);
    std::filesystem::last_write_time(shots_ / name, std::filesystem::file_time_type::clock::now() - 48h);
  }
  std::set<std::string> inHand;  // guarded by mu_
  std::atomic<bool> twoAtOnce{false};
  process_ = [&](const std::filesystem::path& p) -> Result<void> {
    if (!server_.keys.haveKey()) return fail(Error(errKeyUnavailable));
    const std::string name = pathText(p.filename());
    {
      std::lock_guard lock(mu_);
      if (!inHand.insert(name).second) twoAtOnce = true;
      processed_.push_back(name);
    }
    std::this_thread::sleep_for(200ms);  // an OCR call takes a while
    record_.markProcessed(name, nlohmann::json::object());
    std::lock_guard lock(mu_);
    inHand.erase(name);
    return {};
  };
  start(TimePoint::min());
  ASSERT_TRUE(started());
  std::vector<std::string> want{"old1.png", "old2.png"};
  for (int i = 0; i < 6; ++i) {
    shot("new" + std::to_string(i) + ".png");
    want.push_back("new" + std::to_string(i) + ".png");
  }
  store_.failWith(std::nullopt);
  EXPECT_TRUE(eventually([&] { return processedNames().size() >= want.size(); }))
      << ::testing::PrintToString(processedNames());
  std::this_thread::sleep_for(1500ms);  // two more watcher ticks: room for a second hand-over
  EXPECT_THAT(processedNames(), UnorderedElementsAreArray(want));
  EXPECT_FALSE(twoAtOnce);
  quitAndWait();
}

TEST_F(TrayTest, AQuitBeforeTheTrayIsReadyEndsTheStart) {
  // A signal in the program's first instant: the stop is requested before the kit's loop runs.
  ASSERT_TRUE(store_.Set("qdk_stored"));
  shot("a.png");
  quit_.request_stop();
  start();
  ui_.join();
  EXPECT_FALSE(watch_.running());
  EXPECT_TRUE(processedNames().empty());
  EXPECT_EQ(logLines().back(), "종료");
}

TEST_F(TrayTest, TheKitEndingOnItsOwnEndsTheTray) {
  // A signal ends the headless kit without a click: the event loop and the upload loop end too.
  ASSERT_TRUE(store_.Set("qdk_stored"));
  start();
  ASSERT_TRUE(started());
  kit_.quit();
  ui_.join();
  EXPECT_FALSE(watch_.running());
  EXPECT_EQ(lastLine(), "종료");
}

TEST_F(TrayTest, ScreenshotWorkRunsAtBackgroundPriorityAndTheEventLoopDoesNot) {
  ASSERT_TRUE(store_.Set("qdk_stored"));
  ASSERT_TRUE(server_.keys.storedKey());
  shot("before.png");
  start();
  ASSERT_TRUE(started());
  shot("new.png");
  ASSERT_TRUE(eventually([&] { return processedNames().size() == 2; }));
  // The first pass (handed off by the event loop) and the watcher, as the system reports them.
  {
    std::lock_guard lock(mu_);
    EXPECT_THAT(background_, ElementsAre(true, true));
  }
  // The event loop answers the player: it stays at normal priority, also after the first pass.
  kit_.click("중단");
  ASSERT_TRUE(eventually([&] { return kit_.watchItems() == "+감시 -중단"; }));
  kit_.click("감시");
  ASSERT_TRUE(eventually([&] { return kit_.watchItems() == "-감시 +중단"; }));
  EXPECT_FALSE(loopInBackground_);
  quitAndWait();
}

}  // namespace
}  // namespace qc
