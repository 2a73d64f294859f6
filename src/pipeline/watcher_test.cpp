#include "pipeline/watcher.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "base/paths.h"
#include "decode/png.h"
#include "server/errors.h"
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
  watchLoop loop() {
    return watchLoop(shots_, baseline(shots_), clock_, log_, record_,
                     [this](const fs::path& p) -> Result<void> {
                       hand(p);
                       if (answers_.empty()) return {};
                       Error e = answers_.front();
                       if (answers_.size() > 1) answers_.erase(answers_.begin());
                       return fail(e);
                     });
  }
  void tick(watchLoop& l) {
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
  watchLoop l = loop();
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
  watchLoop l = loop();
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
  watchLoop l = loop();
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
  watchLoop l = loop();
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
    watchLoop l = loop();
    const std::string name = "f" + std::to_string(clock_.now().time_since_epoch().count()) + ".png";
    write(name, 5);
    answers_ = {e};
    for (int i = 0; i < 100; ++i) tick(l);  // 70 s
    EXPECT_EQ(handed_.size(), 1u) << e.message();
    fs::remove(shots_ / name);
  }
}

TEST_F(WatchTest, ProcessedFilesAreNotLookedAt) {
  watchLoop l = loop();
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
  watchLoop l = loop();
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
  watchLoop l(shots_, baseline(shots_), clock_, log_, record_, [&](const fs::path& p) -> Result<void> {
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
  watchLoop l = loop();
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
