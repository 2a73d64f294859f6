#include "app/state.h"

#include <gtest/gtest.h>

#include "base/files.h"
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
