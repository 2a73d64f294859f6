#include "pipeline/watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/paths.h"
#include "decode/png.h"
#include "pipeline/process.h"
#include "server/errors.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WatchTest : public ::testing::Test {
 protected:
  WatchTest() : out_(std::tmpfile()), log_(clock_, out_), record_(dir_.path() / "out", clock_) {
    fs::create_directories(shots_);
  }
  ~WatchTest() override { std::fclose(out_); }

  void write(const std::string& name, std::size_t size) {
    std::ofstream(shots_ / pathFromUTF8(name), std::ios::binary) << std::string(size, 'x');
  }
  // Records a hand-over by the file's name; the path handed over must name the file itself.
  void hand(const fs::path& p) {
    EXPECT_TRUE(fs::exists(p)) << pathText(p);
    handed_.push_back(pathText(p.filename()));
  }
  // A loop whose pipeline records each hand-over and answers from `answers_` (success when empty).
  WatchLoop loop() {
    return WatchLoop(shots_, baseline(shots_), clock_, log_, record_,
                     [this](const fs::path& p) -> Result<void> {
                       hand(p);
                       if (answers_.empty()) return {};
                       Error e = answers_.front();
                       if (answers_.size() > 1) answers_.erase(answers_.begin());
                       return fail(e);
                     });
  }
  void tick(WatchLoop& l) {
    clock_.advance(kWatchPeriod);
    l.tick();
  }

  testing::TempDir dir_;
  fs::path shots_ = dir_ / "Screenshots";
  FakeClock clock_{std::chrono::system_clock::from_time_t(1714597424)};
  std::FILE* out_;
  Logger log_;
  ProcessedRecord record_;
  std::vector<std::string> handed_;
  std::vector<Error> answers_;
};

TEST_F(WatchTest, FilesAreTakenOnceTheirSizeRepeats) {
  write("present.png", 10);  // known at the start: left to the one-off pass
  WatchLoop l = loop();
  write("grow.png", 1);
  write("empty.png", 0);
  write("CAPS.PNG", 5);
  write("noext", 5);
  write("b.png", 5);
  write("스샷 한글.png", 5);
  tick(l);
  EXPECT_TRUE(handed_.empty());
  write("grow.png", 2);
  tick(l);
  EXPECT_EQ(handed_, (std::vector<std::string>{"CAPS.PNG", "b.png", "스샷 한글.png"}))
      << "name order (of the UTF-8 bytes), capitals count";
  write("grow.png", 3);
  tick(l);
  EXPECT_EQ(handed_.size(), 3u);
  tick(l);
  EXPECT_EQ(handed_.back(), "grow.png") << "taken on the first tick its size repeats";
  write("empty.png", 4);
  tick(l);
  tick(l);
  EXPECT_EQ(handed_.back(), "empty.png") << "a zero-length file waits for content";
  for (int i = 0; i < 3; ++i) tick(l);
  EXPECT_EQ(handed_,
            (std::vector<std::string>{"CAPS.PNG", "b.png", "스샷 한글.png", "grow.png", "empty.png"}));
}

TEST_F(WatchTest, AFolderWhoseTimeStandsStillIsListedAgainWithinTheSafetyPeriod) {
  // The loop lists the folder when its time moves; a file system that does not move it still has
  // its new files taken, after at most the safety period.
  const auto old = fs::file_time_type::clock::now() - 2h;
  std::error_code ec;
  fs::last_write_time(shots_, old, ec);
  // The MinGW library opens a folder as a file to set its time, which Windows refuses.
  if (ec) GTEST_SKIP() << "a folder's time cannot be set here: " << ec.message();
  WatchLoop l = loop();
  tick(l);
  write("quiet.png", 5);
  fs::last_write_time(shots_, old);
  const auto start = clock_.now();
  while (handed_.empty() && clock_.now() - start < 60s) tick(l);
  ASSERT_EQ(handed_, (std::vector<std::string>{"quiet.png"}));
  EXPECT_GE(clock_.now() - start, kFullListingPeriod - kWatchPeriod)
      << "taken without a change of the folder's time";
  EXPECT_LE(clock_.now() - start, kFullListingPeriod + 2 * kWatchPeriod);

  write("moved.png", 5);  // this one moves the folder's time: taken on the next two ticks
  tick(l);
  tick(l);
  EXPECT_EQ(handed_.back(), "moved.png");
}

TEST_F(WatchTest, FailuresAreRetriedOnTheScheduleThenGivenUp) {
  WatchLoop l = loop();
  write("net.png", 5);
  answers_ = {Error("dial tcp: connection refused")};
  tick(l);
  tick(l);
  ASSERT_EQ(handed_.size(), 1u);
  std::vector<std::chrono::seconds> waits;
  auto last = clock_.now();
  while (handed_.size() < 7 && clock_.now() - last < 2000s) {
    tick(l);
    if (handed_.size() > waits.size() + 1) {
      waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - last));
      last = clock_.now();
    }
  }
  ASSERT_EQ(handed_.size(), 6u) << "tried six times in all";
  // Each retry comes after its back-off plus the two observations (about 1.4 s).
  ASSERT_EQ(waits.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_GE(waits[i], kBackoff[i]);
    EXPECT_LE(waits[i], kBackoff[i] + 3s);
  }
  EXPECT_NE(testing::readStream(out_).find(
                "포기 net.png: 5번 다시 시도했지만 실패 — 다음에 시작할 때 다시 처리합니다"),
            std::string::npos);
}

// The window shows how many screenshots wait for a retry and when the first falls due;
// "지금 다시 시도" makes them due at once.
TEST_F(WatchTest, WaitingRetriesAreCountedAndCanBeMadeDueNow) {
  WatchLoop l = loop();
  EXPECT_EQ(l.retrying(), 0);
  write("a.png", 5);
  write("b.png", 6);
  answers_ = {Error("dial tcp: connection refused")};
  tick(l);
  tick(l);
  ASSERT_EQ(handed_.size(), 2u);
  EXPECT_EQ(l.retrying(), 2);
  EXPECT_EQ(l.retryDue(), clock_.steadyNow() + kBackoff[0]);

  // Well before the back-off ends, nothing is handed over; once made due, both are taken again.
  tick(l);
  tick(l);
  EXPECT_EQ(handed_.size(), 2u);
  l.retryNow();
  answers_.clear();
  tick(l);
  tick(l);
  tick(l);
  EXPECT_EQ(handed_, (std::vector<std::string>{"a.png", "b.png", "a.png", "b.png"}));
  EXPECT_EQ(l.retrying(), 0);
}

TEST_F(WatchTest, KeyAndPermanentFailuresAreNotRetried) {
  for (Error e : {Error(errKeyUnavailable), Error::wrap("blocked", Error(errKeyUnavailable)),
                  Error("image unreadable", &permanentError)}) {
    handed_.clear();
    WatchLoop l = loop();
    const std::string name = "f" + std::to_string(clock_.now().time_since_epoch().count()) + ".png";
    write(name, 5);
    answers_ = {e};
    for (int i = 0; i < 100; ++i) tick(l);  // 70 s
    EXPECT_EQ(handed_.size(), 1u) << e.message();
    fs::remove(shots_ / name);
  }
}

TEST_F(WatchTest, ProcessedFilesAreNotLookedAt) {
  WatchLoop l = loop();
  record_.markProcessed("done.png", nlohmann::json{{"skipped", "no-view"}});
  write("done.png", 5);
  for (int i = 0; i < 3; ++i) tick(l);
  EXPECT_TRUE(handed_.empty());
}

TEST_F(WatchTest, OneOffPassTakesUnprocessedFilesSinceAGivenTime) {
  write("old.png", 5);
  write("new1.png", 5);
  write("new2.png", 5);
  write("새 스샷.png", 5);
  write("done.png", 5);
  write("notes.txt", 5);
  record_.markProcessed("done.png", nlohmann::json::object());
  const auto since = std::chrono::system_clock::now() - 1h;
  fs::last_write_time(shots_ / "old.png", fs::file_time_type::clock::now() - 2h);
  answers_ = {Error("first fails"), Error(errKeyUnavailable)};
  scanExisting(shots_, since, log_, record_,
               [this](const fs::path& p) -> Result<void> {
                 hand(p);
                 Error e = answers_.front();
                 answers_.erase(answers_.begin());
                 return fail(e);
               },
               {});
  EXPECT_EQ(handed_, (std::vector<std::string>{"new1.png", "new2.png"})) << "stops at the first key failure";
  EXPECT_NE(testing::readStream(out_).find("꺼져 있는 동안 찍힌 스크린샷 3개 처리"), std::string::npos);

  handed_.clear();
  scanExisting(shots_, TimePoint::min(), log_, record_,
               [this](const fs::path& p) -> Result<void> {
                 hand(p);
                 return {};
               },
               {});
  EXPECT_EQ(handed_, (std::vector<std::string>{"new1.png", "new2.png", "old.png", "새 스샷.png"}))
      << "no lower bound";
}

TEST_F(WatchTest, OneOffPassCountsAFileTimeKeptInWholeSeconds) {
  // A screenshot written in the second the program was first used, on a system that keeps file
  // times in whole seconds, shows a time just before `since`; the second before that is older.
  write("same-second.png", 5);
  write("second-before.png", 5);
  const auto second = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - 1h);
  fs::last_write_time(shots_ / "same-second.png", second);
  fs::last_write_time(shots_ / "second-before.png", second - 1s);
  const TimePoint since = std::chrono::file_clock::to_sys(second) + 600ms;
  scanExisting(shots_, since, log_, record_,
               [this](const fs::path& p) -> Result<void> {
                 hand(p);
                 return {};
               },
               {});
  EXPECT_EQ(handed_, (std::vector<std::string>{"same-second.png"}));
}

TEST_F(WatchTest, AFileCutShortIsTakenAgainOnceItsSizeChanges) {
  WatchLoop l = loop();
  write("slow.png", 5);
  answers_ = {Error(errPNGTruncated)};
  for (int i = 0; i < 5; ++i) tick(l);
  EXPECT_EQ(handed_.size(), 1u) << "the same cut file is not read again";
  write("slow.png", 9);  // the writer goes on
  answers_.clear();
  for (int i = 0; i < 5; ++i) tick(l);
  EXPECT_EQ(handed_, (std::vector<std::string>{"slow.png", "slow.png"}));
  EXPECT_EQ(testing::readStream(out_).find("포기"), std::string::npos) << "no retry back-off for a cut file";
}

TEST_F(WatchTest, AStopEndsATickBetweenFiles) {
  std::stop_source stop;
  WatchLoop l(shots_, baseline(shots_), clock_, log_, record_, [&](const fs::path& p) -> Result<void> {
    hand(p);
    stop.request_stop();  // quitting while the first file is in hand
    return {};
  });
  for (const char* name : {"a.png", "b.png", "c.png"}) write(name, 5);
  clock_.advance(kWatchPeriod);
  l.tick(stop.get_token());
  clock_.advance(kWatchPeriod);
  l.tick(stop.get_token());
  EXPECT_EQ(handed_, (std::vector<std::string>{"a.png"}));
}

TEST_F(WatchTest, RetriesFollowTheMonotonicClockWhenTheWallClockIsSetBack) {
  WatchLoop l = loop();
  write("net.png", 5);
  answers_ = {Error("connection refused")};
  tick(l);
  tick(l);
  ASSERT_EQ(handed_.size(), 1u);
  answers_.clear();
  clock_.set(clock_.now() - 120s);       // the user sets the clock back
  for (int i = 0; i < 50; ++i) tick(l);  // 35 s: past the 30 s back-off
  EXPECT_EQ(handed_.size(), 2u);
}

TEST_F(WatchTest, ThePassTakesOnlyTheGivenListingAndStopsBetweenFiles) {
  write("a.png", 5);
  write("b.png", 5);
  write("c.png", 5);
  const Listing listing = baseline(shots_);
  write("later.png", 5);  // came after the listing: the watcher's, not the pass's
  std::stop_source stop;
  Listing cut = scanExisting(
      shots_, listing, TimePoint::min(), log_, record_,
      [&](const fs::path& p) -> Result<void> {
        hand(p);
        if (p.filename() == "a.png") return fail(Error(errPNGTruncated));
        stop.request_stop();
        return {};
      },
      stop.get_token());
  EXPECT_EQ(handed_, (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(cut, (Listing{{"a.png", 5}})) << "the cut file is handed on with its size";
}

TEST_F(WatchTest, AFileThatGrewWhileItsCutReadRanIsTakenAgain) {
  // The writer goes on while the pipeline reads the file, which is still cut at that moment; the
  // size judged afterwards must be the one seen before the read, or the file would look
  // unchanged for ever.
  auto growWhileRead = [this](const fs::path& p) -> Result<void> {
    hand(p);
    if (handed_.size() > 1) return {};
    write(pathText(p.filename()), 9);
    return fail(Error(errPNGTruncated));
  };
  WatchLoop l(shots_, baseline(shots_), clock_, log_, record_, growWhileRead);
  write("slow.png", 5);
  for (int i = 0; i < 6; ++i) tick(l);
  EXPECT_EQ(handed_, (std::vector<std::string>{"slow.png", "slow.png"})) << "the tick";

  handed_.clear();
  write("old.png", 5);
  const Listing cut =
      scanExisting(shots_, baseline(shots_), TimePoint::min(), log_, record_, growWhileRead, {});
  EXPECT_EQ(cut, (Listing{{"old.png", 5}})) << "the pass hands on the size from before the read";
}

TEST_F(WatchTest, EntriesThatAreNoFilesAreHandedOverOnceAtOnce) {
  // A folder, or a link to a device, behind a screenshot's name never grows into one: the
  // pipeline is given it once (and says why it skips it) instead of the loop waiting on it.
  WatchLoop l = loop();
  fs::create_directory(shots_ / "folder.png");
  std::error_code ec;
  fs::create_symlink("/dev/null", shots_ / "device.png", ec);
  const bool device = !ec && fs::exists("/dev/null");
  for (int i = 0; i < 4; ++i) tick(l);
  std::vector<std::string> want{"folder.png"};
  if (device) want.insert(want.begin(), "device.png");
  EXPECT_EQ(handed_, want);
}

TEST_F(WatchTest, AnEmptyFileIsLookedAtAloneNotByListingTheFolder) {
  // While a file stays empty only that file is looked at on each tick: a new file whose arrival
  // leaves the folder's time unchanged is found by the safety period's listing alone. Content
  // written into the empty file is seen on the next tick all the same.
  const auto old = fs::file_time_type::clock::now() - 2h;
  std::error_code ec;
  fs::last_write_time(shots_, old, ec);
  if (ec) GTEST_SKIP() << "a folder's time cannot be set here: " << ec.message();
  WatchLoop l = loop();
  write("empty.png", 0);
  fs::last_write_time(shots_, old);
  for (int i = 0; i < 3; ++i) tick(l);
  write("quiet.png", 5);
  fs::last_write_time(shots_, old);
  for (int i = 0; i < 5; ++i) tick(l);
  EXPECT_TRUE(handed_.empty()) << "the folder was listed although nothing showed a change";
  write("empty.png", 7);
  for (int i = 0; i < 3; ++i) tick(l);
  EXPECT_EQ(handed_, (std::vector<std::string>{"empty.png", "quiet.png"}))
      << "the filled file is taken, and the listing it caused finds the other one";
}

TEST_F(WatchTest, FilesGivenUpForTheServerAreTakenAgainWhenItAnswers) {
  // The OCR step's failures are the server's or the network's; a full disk is not.
  std::map<std::string, Error> errors{
      {"net.png", Error::wrap("connection refused", Error("refused"), &ocrError)},
      {"disk.png", Error("write outbox: no space left on device")}};
  WatchLoop l(shots_, baseline(shots_), clock_, log_, record_, [&](const fs::path& p) -> Result<void> {
    hand(p);
    const auto e = errors.find(pathText(p.filename()));
    if (e == errors.end()) return {};
    return fail(e->second);
  });
  write("net.png", 5);
  write("disk.png", 5);
  auto tries = [&](const std::string& name) { return std::count(handed_.begin(), handed_.end(), name); };
  for (int i = 0; i < 3000 && (tries("net.png") < 6 || tries("disk.png") < 6); ++i) tick(l);
  ASSERT_EQ(tries("net.png"), 6);
  ASSERT_EQ(tries("disk.png"), 6);
  EXPECT_EQ(l.givenUpCount(), 1) << "only the file given up for the server's sake waits for it";
  const std::string log = testing::readStream(out_);
  EXPECT_NE(log.find("포기 net.png: 5번 다시 시도했지만 실패 — 서버가 다시 응답하면 다시 처리합니다"),
            std::string::npos);
  EXPECT_NE(log.find("포기 disk.png: 5번 다시 시도했지만 실패 — 다음에 시작할 때 다시 처리합니다"),
            std::string::npos);
  for (int i = 0; i < 100; ++i) tick(l);
  EXPECT_EQ(handed_.size(), 12u) << "nothing more until the server answers";

  errors.erase("net.png");
  handed_.clear();
  l.retakeGivenUp();  // the server answered
  for (int i = 0; i < 4; ++i) tick(l);
  EXPECT_EQ(handed_, (std::vector<std::string>{"net.png"})) << "taken again after two observations";
  EXPECT_EQ(l.givenUpCount(), 0);
}

TEST_F(WatchTest, FilesLeftForWantOfAKeyWaitUntilThePassAfterTheKeyTakesThem) {
  bool haveKey = false;
  WatchLoop l(shots_, baseline(shots_), clock_, log_, record_, [&](const fs::path& p) -> Result<void> {
    hand(p);
    if (!haveKey) return fail(Error(errKeyUnavailable));
    record_.markProcessed(pathText(p.filename()), nlohmann::json::object());
    return {};
  });
  write("a.png", 5);
  write("b.png", 5);
  write("gone.png", 5);
  for (int i = 0; i < 4; ++i) tick(l);
  EXPECT_EQ(l.givenUpCount(), 3) << "shown as waiting while no key can be had";
  EXPECT_EQ(l.retrying(), 0);

  haveKey = true;
  fs::remove(shots_ / "gone.png");
  l.pass(TimePoint::min());  // the pass that follows a new key
  EXPECT_EQ(l.givenUpCount(), 0) << "taken, or gone from the folder";
  EXPECT_TRUE(record_.wasProcessed("a.png"));
  EXPECT_TRUE(record_.wasProcessed("b.png"));
}

TEST_F(WatchTest, TheLoopsPassTakesItsKnownFilesAndLeavesNewOnesToTheTicks) {
  write("old.png", 5);
  write("older.png", 5);
  fs::last_write_time(shots_ / "older.png", fs::file_time_type::clock::now() - 48h);
  WatchLoop l(shots_, baseline(shots_), clock_, log_, record_, [&](const fs::path& p) -> Result<void> {
    hand(p);
    record_.markProcessed(pathText(p.filename()), nlohmann::json::object());
    return {};
  });
  write("arriving.png", 5);
  tick(l);  // seen once: on its way through the ticks
  l.pass(std::chrono::system_clock::now() - 1h);
  EXPECT_EQ(handed_, (std::vector<std::string>{"old.png"}))
      << "known files since the bound; the new one waits";
  EXPECT_NE(testing::readStream(out_).find("꺼져 있는 동안 찍힌 스크린샷 1개 처리"), std::string::npos);
  tick(l);
  EXPECT_EQ(handed_, (std::vector<std::string>{"old.png", "arriving.png"}));
  l.pass(TimePoint::min());
  EXPECT_EQ(handed_, (std::vector<std::string>{"old.png", "arriving.png", "older.png"})) << "no lower bound";
}

TEST(Watcher, APassForAnotherTaskNeverHoldsAFileTheLoopHolds) {
  testing::TempDir dir;
  SystemClock clock;
  std::FILE* out = std::tmpfile();
  Logger log(clock, out);
  ProcessedRecord record(dir.path() / "out", clock);
  const fs::path shots = dir.path() / "shots";
  fs::create_directories(shots);
  auto write = [&](const std::string& name) { std::ofstream(shots / name, std::ios::binary) << "12345"; };
  // Each file is handed over once in all, and never to two tasks at once.
  std::mutex mu;
  std::map<std::string, int> handed;
  std::set<std::string> inHand;
  bool twoAtOnce = false;
  ProcessFn process = [&](const fs::path& p) -> Result<void> {
    const std::string name = pathText(p.filename());
    {
      std::lock_guard lock(mu);
      twoAtOnce = twoAtOnce || !inHand.insert(name).second;
      ++handed[name];
    }
    std::this_thread::sleep_for(300ms);  // an OCR call takes a while
    record.markProcessed(name, nlohmann::json::object());
    std::lock_guard lock(mu);
    inHand.erase(name);
    return {};
  };
  auto count = [&] {
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& [name, times] : handed) n += times;
    return n;
  };
  int passes = 0;
  const PassFn pass = [&](const fs::path& d, const Listing& listing, TimePoint since, std::stop_token stop) {
    ++passes;
    return scanExisting(d, listing, since, log, record, process, stop);
  };
  watcher w(clock, log, record, process);

  // No loop runs: the pass runs on the caller's task.
  write("a.png");
  w.catchUp(shots, TimePoint::min(), pass, {});
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(count(), 1);

  // A loop runs: the pass is handed to it, and the screenshots arriving meanwhile (more than a
  // pass on another task would finish before the loop takes them) go through it alone.
  w.Start(shots);
  std::map<std::string, int> want{{"a.png", 1}};
  for (int i = 0; i < 6; ++i) {
    write("b" + std::to_string(i) + ".png");
    want["b" + std::to_string(i) + ".png"] = 1;
  }
  w.catchUp(shots, TimePoint::min(), pass, {});
  EXPECT_EQ(passes, 1) << "the loop runs it";
  for (int i = 0; i < 1000 && count() < 7; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(1500ms);  // two more ticks: room for a second hand-over
  w.Stop();
  std::lock_guard lock(mu);
  EXPECT_FALSE(twoAtOnce);
  EXPECT_EQ(handed, want);
  std::fclose(out);
}

// "지금 다시 시도" on the running watcher: the screenshots given up for the server's sake are
// counted among those waiting, so they are taken again with the retries.
TEST(Watcher, RetryNowTakesTheGivenUpScreenshotsToo) {
  testing::TempDir dir;
  FakeClock clock(std::chrono::system_clock::from_time_t(1714597424));  // each tick's sleep moves it
  std::FILE* out = std::tmpfile();
  Logger log(clock, out);
  ProcessedRecord record(dir.path() / "out", clock);
  const fs::path shots = dir.path() / "shots";
  fs::create_directories(shots);
  std::atomic<bool> serverDown{true};
  std::atomic<int> tries{0};
  watcher w(clock, log, record, [&](const fs::path&) -> Result<void> {
    ++tries;
    if (serverDown.load()) return fail(Error::wrap("connection refused", Error("refused"), &ocrError));
    return {};
  });
  w.Start(shots);
  std::ofstream(shots / "net.png", std::ios::binary) << "12345";
  auto waitFor = [](const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return w.givenUpCount() == 1; })) << "given up after its retries";
  EXPECT_EQ(tries.load(), 6);
  EXPECT_EQ(w.retrying(), 0);

  serverDown.store(false);
  w.retryNow();
  ASSERT_TRUE(waitFor([&] { return tries.load() == 7; }));
  EXPECT_TRUE(waitFor([&] { return w.givenUpCount() == 0; }));
  w.Stop();
  EXPECT_EQ(tries.load(), 7);
  std::fclose(out);
}

TEST(Watcher, StartAndStop) {
  testing::TempDir dir;
  SystemClock clock;
  std::FILE* out = std::tmpfile();
  Logger log(clock, out);
  ProcessedRecord record(dir.path(), clock);
  std::atomic<int> calls{0};
  watcher w(clock, log, record, [&](const fs::path&) -> Result<void> {
    ++calls;
    return {};
  });
  w.Stop();  // idle: returns at once
  EXPECT_FALSE(w.running());
  w.Start(dir.path());
  w.Start(dir.path());
  EXPECT_TRUE(w.running());
  w.Stop();
  EXPECT_FALSE(w.running());
  std::fclose(out);
}

}  // namespace
}  // namespace qc
