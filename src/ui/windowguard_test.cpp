/*
 * Tests the window guard against real files in a temporary folder, with the time passed in and the
 * log caught in a temporary stream. The fixture holds one guard; tests put a record on disk, call
 * the guard, then compare the record text, the decision and the log. Two tests are tables that run
 * one case after another on that same guard, so they remove the record before each case. The last
 * one drives openGuardedWindow with a fake window type, so no real window is needed.
 */
#include "ui/windowguard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/files.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace qc {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// 2026-12-14 00:05:00 UTC = 09:05 in Seoul.
constexpr TimePoint kNow{std::chrono::seconds(1797206700)};

// Fixes the time zone for the length of a test, because the record's "at" and the time in the
// decline message are both written in local time. Seoul is UTC+9, which gives the +09:00 in the
// expected texts.
class WindowGuardTest : public ::testing::Test {
 protected:
  WindowGuardTest() : out_(std::tmpfile()), log_(clock_, out_) {
    // The old value is copied into a string, since the pointer from getenv may not survive the
    // setenv below.
    const char* tz = std::getenv("TZ");
    hadTZ_ = tz != nullptr;
    if (hadTZ_) oldTZ_ = tz;
    ::setenv("TZ", "Asia/Seoul", 1);
    ::tzset();
  }
  ~WindowGuardTest() override {
    // A variable that was not set is removed again rather than set to empty, which is a different
    // state for the time functions.
    hadTZ_ ? ::setenv("TZ", oldTZ_.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
    std::fclose(out_);
  }

  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the guard reads it.
  void put(const std::string& text) { std::ofstream(guard_.windowAttemptFile(), std::ios::binary) << text; }
  void put(const windowAttempt& r) { put(windowAttemptJSON(r)); }
  std::string record() { return readFile(guard_.windowAttemptFile(), 1 << 20).value_or("<none>"); }
  std::string logText() { return testing::readStream(out_); }

  // The order of the members matters: log_ is built from clock_ and out_, and guard_ from dir_ and
  // log_, so those must come first.
  testing::TempDir dir_;
  FakeClock clock_{kNow};
  std::FILE* out_;
  Logger log_;
  WindowGuard guard_{dir_.path(), log_};
  bool hadTZ_ = false;
  std::string oldTZ_;
};

TEST_F(WindowGuardTest, RecordIsCompactWithTrimmedFractionAndLocalOffset) {
  // 250 ms is written as .25, and a whole second, as in the next check, has no fraction at all.
  EXPECT_EQ(windowAttemptJSON({"0.11.4", 2, kNow + 250ms, true}),
            R"({"version":"0.11.4","failures":2,"at":"2026-12-14T09:05:00.25+09:00","notified":true})");
  EXPECT_EQ(windowAttemptJSON({"0.11.4", 1, kNow, false}),
            R"({"version":"0.11.4","failures":1,"at":"2026-12-14T09:05:00+09:00","notified":false})");
}

// What a start does with each kind of record found on disk.
TEST_F(WindowGuardTest, StateTable) {
  // What a start writes when it does not build on the old record: count 1, the current time, not
  // notified.
  const std::string fresh = windowAttemptJSON({"0.11.4", 1, kNow, false});
  struct Case {
    const char* name;
    std::optional<std::string> onDisk;  // nothing: no file
    bool tryWindow;
    bool tellUser;
    std::string after;  // the record afterwards
  };
  // An empty object parses, but its empty version differs from the program's, so it resets. The
  // 24-hour case pins the boundary as inclusive. The far-past time lies about 347 years before
  // kNow, more than the roughly 292 years a 64-bit count of nanoseconds can hold, so subtracting
  // the two could overflow. In the last case 08:00 is 65 minutes ago, so the count goes from 1 to
  // 2, and "x" is lost because the record is rewritten from the known members.
  const Case cases[] = {
      {"none", std::nullopt, true, false, fresh},
      {"garbage", "not json {", true, false, fresh},
      {"wrong types", R"({"version":"0.11.4","failures":"2","at":"x"})", true, false, fresh},
      {"negative count", windowAttemptJSON({"0.11.4", -3, kNow - 1h, false}), true, false, fresh},
      {"empty object", "{}", true, false, fresh},
      {"one failure", windowAttemptJSON({"0.11.4", 1, kNow - 1h, false}), true, false,
       windowAttemptJSON({"0.11.4", 2, kNow, false})},
      {"other version", windowAttemptJSON({"0.11.3", 5, kNow - 1h, true}), true, false, fresh},
      {"25 hours ago", windowAttemptJSON({"0.11.4", 2, kNow - 25h, true}), true, false, fresh},
      {"exactly 24 hours ago", windowAttemptJSON({"0.11.4", 2, kNow - 24h, true}), true, false, fresh},
      {"in the future", windowAttemptJSON({"0.11.4", 2, kNow + 1h, true}), true, false, fresh},
      {"far past", windowAttemptJSON({"0.11.4", 2, TimePoint(-std::chrono::hours(24 * 365 * 290)), true}),
       true, false, fresh},
      {"two, not notified", windowAttemptJSON({"0.11.4", 2, kNow - 1h, false}), false, true,
       windowAttemptJSON({"0.11.4", 2, kNow - 1h, true})},
      {"two, notified", windowAttemptJSON({"0.11.4", 2, kNow - 1h, true}), false, false,
       windowAttemptJSON({"0.11.4", 2, kNow - 1h, true})},
      {"unknown members kept out", R"({"version":"0.11.4","failures":1,"at":"2026-12-14T08:00:00+09:00","x":[1]})",
       true, false, windowAttemptJSON({"0.11.4", 2, kNow, false})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(guard_.windowAttemptFile());
    if (c.onDisk) put(*c.onDisk);
    WindowDecision d = guard_.beginWindowAttempt(kNow);
    EXPECT_EQ(d.tryWindow, c.tryWindow);
    EXPECT_EQ(d.tellUser, c.tellUser);
    // A reason is given exactly when the window is declined.
    EXPECT_EQ(d.message.empty(), c.tryWindow);
    EXPECT_EQ(record(), c.after);
  }
  EXPECT_EQ(logText(), "");  // a missing or invalid record is not worth a line
}

TEST_F(WindowGuardTest, TwoKilledStartsThenTrayOnlyWithOneNotice) {
  // Two starts that end while the window comes up: nothing clears the record.
  EXPECT_TRUE(guard_.beginWindowAttempt(kNow - 2h).tryWindow);
  // The first start wrote a count of 1; this one finds it an hour old, is still under the limit of
  // 2, and writes 2.
  EXPECT_TRUE(guard_.beginWindowAttempt(kNow - 1h).tryWindow);

  // Now the count is 2 and the last attempt one hour old, so the start is declined and the record
  // marked as notified.
  WindowDecision third = guard_.beginWindowAttempt(kNow);
  EXPECT_FALSE(third.tryWindow);
  EXPECT_TRUE(third.tellUser);
  // The last attempt was at 08:05 on 12-14, an hour before kNow, so the retry time is 08:05 on
  // 12-15.
  EXPECT_EQ(third.message, "창을 띄우다 2번 연속 종료된 흔적이 있어 트레이로만 실행합니다 (" +
                               pathText(guard_.windowAttemptFile()) +
                               " 를 지우거나 12-15 08:05 이후 다시 실행하면 창을 다시 시도합니다)");

  // The third start saved the notified mark, so the user is not told again.
  WindowDecision fourth = guard_.beginWindowAttempt(kNow + 30min);
  EXPECT_FALSE(fourth.tryWindow);
  EXPECT_FALSE(fourth.tellUser);
  EXPECT_EQ(fourth.message, third.message);  // the 24 hours count from the last real attempt

  // A day after the last real attempt the window is tried again, counting from one.
  EXPECT_TRUE(guard_.beginWindowAttempt(kNow + 23h).tryWindow);
  // kNow + 23h is exactly 24 hours after the attempt at kNow - 1h. The reset also takes back the
  // notified mark, so a later fallback is announced anew.
  EXPECT_EQ(record(), windowAttemptJSON({"0.11.4", 1, kNow + 23h, false}));
}

TEST_F(WindowGuardTest, PageAnswerClearsTheRecordOnce) {
  EXPECT_TRUE(guard_.beginWindowAttempt(kNow).tryWindow);
  guard_.windowAnsweredOnce();
  EXPECT_EQ(record(), "<none>");
  // Later answers leave a new record alone: the episode is over for this run.
  put("{}");
  guard_.windowAnsweredOnce();
  EXPECT_EQ(record(), "{}");
  // This call removes the "{}" put above: unlike windowAnsweredOnce, it does not look at whether
  // the page has answered.
  EXPECT_TRUE(guard_.windowAttemptOK());
  EXPECT_TRUE(guard_.windowAttemptOK());  // nothing there counts as gone
}

TEST_F(WindowGuardTest, FailuresAreLoggedAndNeverStopTheStart) {
  // A folder where the record should be: it can be neither read, written nor removed.
  std::filesystem::create_directories(guard_.windowAttemptFile() / "x");
  // The failed read leaves an empty record, which resets, and the failed write is only logged, so
  // the window is still tried.
  WindowDecision d = guard_.beginWindowAttempt(kNow);
  EXPECT_TRUE(d.tryWindow);
  std::string text = logText();
  EXPECT_THAT(text, HasSubstr("창 시도 기록을 읽지 못했습니다 ("));
  EXPECT_THAT(text, HasSubstr(") — 새로 시작합니다\n"));
  EXPECT_THAT(text, HasSubstr(") — 창 생성이 실패해도 다음 실행 때 알 수 없습니다\n"));

  // The folder holds "x", and remove does not delete a folder that is not empty, so these calls
  // fail.
  guard_.windowAnsweredOnce();
  guard_.windowAnsweredOnce();  // retried, but logged once
  guard_.windowCleanFailure();
  const std::string path = pathText(guard_.windowAttemptFile());
  text = logText();
  const std::string once = "창 시도 기록(" + path + ")을 지우지 못했습니다 — 다시 시도합니다\n";
  // The first and last match being the same place means there is at most one; the next check rules
  // out none, where both searches would return npos.
  EXPECT_EQ(text.find(once), text.rfind(once));
  EXPECT_NE(text.find(once), std::string::npos);
  // The line break right after the sentence tells this line from the one that promises a retry.
  EXPECT_THAT(text, HasSubstr("창 시도 기록(" + path + ")을 지우지 못했습니다\n"));

  std::filesystem::remove_all(guard_.windowAttemptFile());
  // The failures above did not mark the page as answered, so this call tries the removal again.
  // Its success ends the episode, and the "{}" put next is left alone.
  guard_.windowAnsweredOnce();  // the retry succeeds now
  put("{}");
  guard_.windowAnsweredOnce();
  EXPECT_EQ(record(), "{}");
}

// The opening step every system's status window goes through, for each way it can end: what
// is logged, told and made, and whether the guard's record stays for the page to clear.
TEST_F(WindowGuardTest, OpeningStepLogsTellsAndClearsTheRecord) {
  struct FakeWindow {};
  enum class Make { window, nothing, ownReason, throws };
  // Two failures an hour old and not yet notified: the guard declines and asks for the user to be
  // told.
  const std::string declined = windowAttemptJSON({"0.11.4", 2, kNow - 1h, false});
  struct Case {
    const char* name;
    std::optional<std::string> onDisk;  // nothing: no record
    Make make;
    bool made;                     // a window comes back
    std::vector<std::string> log;  // its lines, "<declined>" for the guard's reason
    int notices;
    bool makeCalled, retired, recordKept;
  };
  // A window that was made keeps its record, since only the page's answer may clear it. One not
  // made, or one that threw, loses it, and only the throw calls retire. A declined start never
  // reaches make, and its record stays to keep the count.
  const Case cases[] = {
      {"made", std::nullopt, Make::window, true, {}, 0, true, false, true},
      {"not made",
       std::nullopt,
       Make::nothing,
       false,
       {"창을 만들지 못해 트레이로만 실행합니다"},
       0,
       true,
       false,
       false},
      {"not made, for a reason of its own",
       std::nullopt,
       Make::ownReason,
       false,
       {"런타임이 없습니다"},
       0,
       true,
       false,
       false},
      {"thrown",
       std::nullopt,
       Make::throws,
       false,
       {"창을 만들지 못해 트레이로만 실행합니다"},
       0,
       true,
       true,
       false},
      {"declined, told once", declined, Make::window, false, {"<declined>"}, 1, false, false, true},
      {"declined, told before",
       windowAttemptJSON({"0.11.4", 2, kNow - 1h, true}),
       Make::window,
       false,
       {"<declined>"},
       0,
       false,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(guard_.windowAttemptFile());
    if (c.onDisk) put(*c.onDisk);
    // Each case gets its own log, so lines of earlier cases cannot mix in.
    std::FILE* out = std::tmpfile();
    Logger log(clock_, out);
    std::vector<std::string> notices;
    bool makeCalled = false, retired = false;
    std::unique_ptr<FakeWindow> window = openGuardedWindow<FakeWindow>(
        guard_, log, kNow, [&](const std::string& text) { notices.push_back(text); }, "트레이로만",
        [&](std::string& failure) -> std::unique_ptr<FakeWindow> {
          makeCalled = true;
          switch (c.make) {
            case Make::window:
              return std::make_unique<FakeWindow>();
            case Make::nothing:
              return nullptr;
            case Make::ownReason:
              // Replaces the preset kWindowNotMade text, so this is the one line logged.
              failure = "런타임이 없습니다";
              return nullptr;
            case Make::throws:
              throw std::runtime_error("boom");
          }
          return nullptr;
        },
        [&] { retired = true; });
    EXPECT_EQ(window != nullptr, c.made);
    EXPECT_EQ(makeCalled, c.makeCalled);
    EXPECT_EQ(retired, c.retired);
    // Read before fclose, which also deletes the temporary file.
    std::vector<std::string> lines = testing::logLines(out);
    std::fclose(out);
    // The guard's reason contains the temporary folder's path, which differs between runs, so the
    // line is reduced to a marker known by its fixed beginning.
    for (std::string& l : lines)
      if (l.starts_with("창을 띄우다 2번 연속 종료된 흔적이 있어 트레이로만 실행합니다 (")) l = "<declined>";
    EXPECT_EQ(lines, c.log);
    // A count of 0 gives an empty list, so this checks both how often the user was told and the
    // text.
    EXPECT_EQ(notices, std::vector<std::string>(c.notices, "트레이로만"));
    EXPECT_EQ(record() != "<none>", c.recordKept) << record();
  }

  // Without a way to tell the user, a declined start is still logged.
  put(declined);
  // The null alert becomes an empty function, which openGuardedWindow tests before calling, though
  // the guard asks for a notice here.
  EXPECT_EQ((openGuardedWindow<FakeWindow>(guard_, log_, kNow, nullptr, "트레이로만",
                                           [](std::string&) { return std::make_unique<FakeWindow>(); })),
            nullptr);
}

}  // namespace
}  // namespace qc
