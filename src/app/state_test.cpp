#include "app/state.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <optional>

#include "base/files.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

using namespace std::chrono_literals;

class StateTest : public ::testing::Test {
 protected:
  StateTest() { ::setenv("TZ", "Asia/Seoul", 1); }
  ~StateTest() override { ::unsetenv("TZ"); }
  std::string file() { return readFile(dir_ / "state.json", 1000).value_or("<none>"); }
  void put(const std::string& text) { ASSERT_TRUE(writeFileAtomic(dir_ / "state.json", text)); }

  testing::TempDir dir_;
  FakeClock clock_{std::chrono::system_clock::from_time_t(1714597424) + 250ms};
};

TEST_F(StateTest, FirstRunWritesTheTimeAndLaterRunsKeepIt) {
  StateFile state(dir_.path(), clock_);
  appState first = state.loadState();
  EXPECT_EQ(first.Since, clock_.now());
  EXPECT_EQ(file(), "{\n  \"since\": \"2024-05-02T06:03:44.25+09:00\"\n}");
  clock_.advance(48h);
  StateFile later(dir_.path(), clock_);
  EXPECT_EQ(later.loadState().Since, first.Since);
}

TEST_F(StateTest, UnusableFilesCountAsAFirstRun) {
  struct Case {
    const char* text;
    bool keepsFlag;
  } cases[] = {
      {"garbage", false},
      {R"({"trayNoticeShown": true})", true},
      {R"({"since": "0001-01-01T00:00:00Z", "trayNoticeShown": true})", true},
      {R"({"since": 5})", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    put(c.text);
    StateFile state(dir_.path(), clock_);
    appState s = state.loadState();
    EXPECT_EQ(s.Since, clock_.now()) << c.text;
    EXPECT_EQ(s.TrayNoticeShown, c.keepsFlag) << c.text;
    EXPECT_EQ(file().find("since\": \"2024-05-02T06:03:44.25+09:00"), 5u) << c.text;
  }
}

TEST_F(StateTest, AFileThatCannotBeReadFallsBackToTheRecordsEarliestTime) {
  // A folder (no file can replace it) and, where the system has them, a pipe (replaced by the
  // first save) in the place of state.json; each with and without an earliest entry known.
  struct Case {
    const char* kind;
    bool replaced;
  };
  std::vector<Case> kinds{{"folder", false}};
#ifndef _WIN32
  kinds.push_back({"pipe", true});
#endif
  const TimePoint earliest = clock_.now() - 72h;
  for (const Case& c : kinds) {
    for (const std::optional<TimePoint> known :
         {std::optional<TimePoint>(earliest), std::optional<TimePoint>()}) {
      std::filesystem::remove_all(dir_ / "state.json");
      if (std::string(c.kind) == "folder") {
        std::filesystem::create_directories(dir_ / "state.json" / "inside");
      } else {
#ifndef _WIN32
        ASSERT_EQ(::mkfifo((dir_ / "state.json").c_str(), 0600), 0);
#endif
      }
      std::FILE* out = std::tmpfile();
      Logger log(clock_, out);
      StateFile state(dir_.path(), clock_, &log, [&] { return known; });
      const TimePoint want = known.value_or(clock_.now());
      EXPECT_EQ(state.loadState().Since, want) << c.kind;
      EXPECT_EQ(state.loadState().Since, want) << c.kind << ": a later load agrees";
      const std::string told = testing::readStream(out);
      std::fclose(out);
      EXPECT_NE(told.find("주의: state.json 을 쓸 수 없습니다 ("), std::string::npos) << told;
      EXPECT_NE(
          told.find(known ? "처리 기록의 가장 이른 시각 2024-04-29 06:03:44 이후의 스크린샷을 찾습니다\n"
                          : "처리 기록이 없어 지금 이후의 스크린샷만 찾습니다\n"),
          std::string::npos)
          << told;
      EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << "told once: " << told;
      if (c.replaced) {
        // The pipe gave way to a file that keeps the bound for the next start.
        StateFile next(dir_.path(), clock_);
        EXPECT_EQ(next.loadState().Since, want) << c.kind;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "state.json")) << c.kind;
      }
    }
  }
}

TEST_F(StateTest, TrayNoticeOnceOverTheLifeOfTheFile) {
  put(R"({"since": "2024-01-01T00:00:00Z"})");
  StateFile state(dir_.path(), clock_);
  EXPECT_TRUE(state.firstTrayNotice());
  EXPECT_FALSE(state.firstTrayNotice());
  EXPECT_EQ(file(), "{\n  \"since\": \"2024-01-01T09:00:00+09:00\",\n  \"trayNoticeShown\": true\n}");
  std::filesystem::remove(dir_ / "state.json");
  EXPECT_TRUE(state.firstTrayNotice()) << "a deleted file shows the notice once more";
  EXPECT_EQ(state.loadState().Since, clock_.now());
}

}  // namespace
}  // namespace qc
