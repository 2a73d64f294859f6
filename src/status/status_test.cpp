#include "status/status.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "base/text.h"
#include "testing/fake_clock.h"

namespace qc {
namespace {

using namespace std::chrono_literals;

// 2026-03-14 23:59:00 UTC
constexpr TimePoint kLateEvening{std::chrono::seconds(1773532740)};

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  // What the layers above show; each test sets what it looks at.
  bool watching_ = false, blocked_ = false, haveKey_ = false;
  std::optional<SteadyPoint> next_;
  WatchedFolder folder_;
  FakeClock clock_{kLateEvening};
  Status status_{folder_, clock_,
                 StatusEvents{.watching = [this] { return watching_; },
                              .blocked = [this] { return blocked_; },
                              .haveKey = [this] { return haveKey_; },
                              .windowExists = [] { return false; },
                              .nextAttempt = [this] { return next_; }}};
};

TEST_F(StatusTest, CountersBelongToTheLocalDay) {
  status_.recordPage(5);
  status_.recordPage(7);
  EXPECT_EQ(status_.currentStatus().Pages, 2);
  EXPECT_EQ(status_.currentStatus().Rows, 12);

  // After midnight and before any new page: today shows nothing.
  clock_.advance(2min);
  EXPECT_EQ(status_.currentStatus().Pages, 0);
  EXPECT_EQ(status_.currentStatus().Rows, 0);

  // The first page of the new day starts the counters again, not yesterday's plus one.
  status_.recordPage(3);
  EXPECT_EQ(status_.currentStatus().Pages, 1);
  EXPECT_EQ(status_.currentStatus().Rows, 3);
}

TEST_F(StatusTest, TheDayStartsFromWhatEarlierRunsStored) {
  status_.startDay(4, 37);
  EXPECT_EQ(status_.currentStatus().Pages, 4);
  EXPECT_EQ(status_.currentStatus().Rows, 37);
  status_.recordPage(5);
  EXPECT_EQ(status_.currentStatus().Pages, 5);
  EXPECT_EQ(status_.currentStatus().Rows, 42);
  EXPECT_NE(tooltipText(false, status_.currentStatus()).find("오늘 5장 · 파티 42개"), std::string::npos);
  // Past midnight they are yesterday's.
  clock_.advance(2min);
  EXPECT_EQ(status_.currentStatus().Pages, 0);
  status_.recordPage(1);
  EXPECT_EQ(status_.currentStatus().Rows, 1);
}

TEST_F(StatusTest, AStoredPageClearsTheProblemAndALaterOneSetsItAgain) {
  status_.recordProblem("마지막 실패: x");
  EXPECT_EQ(status_.currentStatus().Problem, "마지막 실패: x");
  status_.recordPage(1);
  EXPECT_EQ(status_.currentStatus().Problem, "");
  status_.recordProblem("업로드 멈춤: 한도");
  EXPECT_EQ(status_.currentStatus().Problem, "업로드 멈춤: 한도");
}

TEST_F(StatusTest, AProblemEndsWithItsCondition) {
  // A problem is cleared only by the end of its own condition, never by another's.
  status_.recordProblem(ProblemKind::folder, "Screenshots 폴더가 설정되지 않았습니다");
  status_.clearProblem(ProblemKind::upload);
  status_.setScreenshotsDir("");
  EXPECT_EQ(status_.currentStatus().Problem, "Screenshots 폴더가 설정되지 않았습니다");
  status_.setScreenshotsDir("/games/Screenshots");
  EXPECT_EQ(status_.currentStatus().Problem, "") << "a folder is set";

  status_.recordProblem(ProblemKind::upload, "업로드 멈춤: 한도");
  status_.setScreenshotsDir("/elsewhere");
  status_.clearProblem(ProblemKind::key);
  EXPECT_EQ(status_.currentStatus().Problem, "업로드 멈춤: 한도");
  status_.clearProblem(ProblemKind::upload);
  EXPECT_EQ(status_.currentStatus().Problem, "");

  status_.recordProblem(ProblemKind::keyStore, "OS 키체인을 쓸 수 없습니다");
  EXPECT_TRUE(status_.currentStatus().KeyStoreMissing);
  status_.clearProblem(ProblemKind::keyStore);
  EXPECT_FALSE(status_.currentStatus().KeyStoreMissing);

  // A later problem of another kind replaces the earlier one and outlives its condition's end.
  status_.recordProblem(ProblemKind::key, "기기 키를 받지 못했습니다");
  status_.recordProblem("마지막 실패: x");
  status_.clearProblem(ProblemKind::key);
  EXPECT_EQ(status_.currentStatus().Problem, "마지막 실패: x");
}

TEST_F(StatusTest, RecordFillsFromInputsAndFlags) {
  watching_ = true;
  folder_.set("/games/Screenshots");
  status_.setStarting(true);
  status_.commandQueued();
  companionStatus s = status_.currentStatus();
  EXPECT_EQ(s, (companionStatus{.Version = "0.11.4",
                                .Connection = "issuing",
                                .Watching = true,
                                .Starting = true,
                                .Busy = true,
                                .Folder = "/games/Screenshots"}));
  status_.commandHandled();
  status_.setStarting(false);
  EXPECT_FALSE(status_.currentStatus().Busy);
  EXPECT_FALSE(status_.currentStatus().Starting);

  struct {
    bool blocked, haveKey;
    const char* want;
  } cases[] = {
      {false, false, "issuing"}, {false, true, "ready"}, {true, false, "blocked"}, {true, true, "blocked"}};
  for (const auto& c : cases) {
    blocked_ = c.blocked;
    haveKey_ = c.haveKey;
    EXPECT_EQ(status_.currentStatus().Connection, c.want) << c.blocked << c.haveKey;
  }
}

TEST(StatusJSON, AllKeysInOrder) {
  companionStatus s{.Version = "0.11.4",
                    .Connection = "ready",
                    .Watching = true,
                    .Folder = "C:\\게임\\Screenshots",
                    .Pages = 3,
                    .Rows = 21,
                    .Problem = "업로드 멈춤: \"한도\"",
                    .GivenUp = 2};
  EXPECT_EQ(statusJSON(s),
            R"({"version":"0.11.4","connection":"ready","watching":true,"starting":false,"busy":false,)"
            R"("folder":"C:\\게임\\Screenshots","pages":3,"rows":21,"problem":"업로드 멈춤: \"한도\"",)"
            R"("paused":false,"keyStoreMissing":false,"trayMissing":false,"autostart":false,)"
            R"("unreachable":false,"retryIn":-1,"working":"","outbox":0,"retrying":0,"givenUp":2,)"
            R"("lastUpload":"","keyStore":"","keyInMemory":false,"sent":[],"watchedBefore":false})");

  s.Unreachable = true;
  s.RetryIn = 30;
  s.Working = "WoWScrnShot_1.png";
  s.Outbox = 2;
  s.Retrying = 1;
  s.GivenUp = 4;
  s.LastUpload = "23:58";
  s.Sent = {SentPage{
      .document = "a.json", .page = 2, .pages = 3, .rows = 12, .state = PageState::waiting, .time = "23:59"}};
  const std::string json = statusJSON(s);
  EXPECT_TRUE(json.ends_with(
      R"("unreachable":true,"retryIn":30,"working":"WoWScrnShot_1.png","outbox":2,"retrying":1,"givenUp":4,)"
      R"("lastUpload":"23:58","keyStore":"","keyInMemory":false,"sent":[{"time":"23:59","page":2,"pages":3,"rows":12,)"
      R"("state":"waiting"}],"watchedBefore":false})"))
      << json;
}

// The server's answer decides the connection line: no answer for a network reason shows the
// wait until the program's next attempt, any answer ends it. A block wins.
TEST_F(StatusTest, UnreachableServerShowsTheWaitUntilTheNextAttempt) {
  haveKey_ = true;
  EXPECT_FALSE(status_.currentStatus().Unreachable);
  EXPECT_EQ(status_.currentStatus().RetryIn, -1);

  status_.serverUnreachable();
  struct {
    std::chrono::milliseconds in;
    int retryIn;
    std::string line;
  } cases[] = {
      {30s, 30, "서버에 연결할 수 없음 — 30초 뒤 다시 시도"},
      {29500ms, 30, "서버에 연결할 수 없음 — 30초 뒤 다시 시도"},  // whole seconds, upward
      {119s, 119, "서버에 연결할 수 없음 — 119초 뒤 다시 시도"},
      {600s, 600, "서버에 연결할 수 없음 — 10분 뒤 다시 시도"},
      {0s, 0, "서버에 연결할 수 없음 — 다시 시도하는 중"},
      {-5s, 0, "서버에 연결할 수 없음 — 다시 시도하는 중"},  // due and not yet made
  };
  for (const auto& c : cases) {
    next_ = clock_.steadyNow() + c.in;
    const companionStatus s = status_.currentStatus();
    EXPECT_TRUE(s.Unreachable);
    EXPECT_EQ(s.RetryIn, c.retryIn) << c.in.count();
    EXPECT_EQ(tooltipText(false, s), "Quillmaren Companion v0.11.4 — 중단됨\n오늘 0장 · 파티 0개\n" + c.line);
  }
  next_.reset();
  EXPECT_EQ(status_.currentStatus().RetryIn, -1) << "no attempt planned";

  blocked_ = true;
  EXPECT_TRUE(tooltipText(false, status_.currentStatus()).ends_with("\n업로드 차단됨"));
  blocked_ = false;
  status_.serverReached();
  EXPECT_FALSE(status_.currentStatus().Unreachable);
  EXPECT_TRUE(tooltipText(false, status_.currentStatus()).ends_with("\n업로드 준비됨"));
}

// The recent pages: newest first, at most twenty, each waiting until the server accepts or
// refuses it; times of today as "HH:MM", of other days with the date.
TEST_F(StatusTest, RecentPagesFollowTheirUploads) {
  std::vector<SentPage> earlier;
  for (int i = 0; i < 25; ++i) {
    earlier.push_back(SentPage{.document = fmt::format("old{}.json", i),
                               .storedAt = kLateEvening - std::chrono::hours(24) - std::chrono::minutes(i),
                               .page = 1,
                               .pages = 1,
                               .rows = i,
                               .state = PageState::accepted});
  }
  status_.setRecentPages(earlier);
  EXPECT_EQ(status_.currentStatus().Sent.size(), kRecentPages);
  EXPECT_EQ(status_.currentStatus().Sent.front().time, "3월 13일 23:59");

  status_.recordPage(SentPage{.document = "a.json", .page = 2, .pages = 3, .rows = 12});
  clock_.advance(30s);
  status_.recordPage(SentPage{.document = "b.json", .page = 3, .pages = 3, .rows = 9});
  companionStatus s = status_.currentStatus();
  ASSERT_EQ(s.Sent.size(), kRecentPages);
  EXPECT_EQ(s.Sent[0], (SentPage{.document = "b.json",
                                 .storedAt = kLateEvening + 30s,
                                 .page = 3,
                                 .pages = 3,
                                 .rows = 9,
                                 .state = PageState::waiting,
                                 .time = "23:59"}));
  EXPECT_EQ(s.Sent[1].document, "a.json");
  EXPECT_EQ(s.Sent[2].document, "old0.json");
  EXPECT_EQ(s.Pages, 2) << "the day's counters count them too";
  EXPECT_EQ(s.LastUpload, "");

  status_.pageAccepted("a.json");
  status_.pageRejected("b.json");
  status_.pageAccepted("unknown.json");  // a page from before the list: only the time changes
  clock_.advance(2min);                  // past midnight: yesterday's times carry the date
  s = status_.currentStatus();
  EXPECT_EQ(s.Sent[0].state, PageState::rejected);
  EXPECT_EQ(s.Sent[1].state, PageState::accepted);
  EXPECT_EQ(s.Sent[1].time, "3월 14일 23:59");
  EXPECT_EQ(s.LastUpload, "3월 14일 23:59");

  // A page stored again under its document name moves to the head, waiting again.
  status_.recordPage(SentPage{.document = "a.json", .page = 2, .pages = 3, .rows = 13});
  s = status_.currentStatus();
  EXPECT_EQ(s.Sent[0].document, "a.json");
  EXPECT_EQ(s.Sent[0].state, PageState::waiting);
  EXPECT_EQ(s.Sent[0].time, "00:01");
  EXPECT_EQ(
      std::count_if(s.Sent.begin(), s.Sent.end(), [](const SentPage& p) { return p.document == "a.json"; }),
      1);
}

TEST_F(StatusTest, WorkingShowsTheLatestScreenshotUntilEveryTaskIsDone) {
  status_.working("a.png");
  status_.working("b.png");
  EXPECT_EQ(status_.currentStatus().Working, "b.png");
  status_.workDone();
  EXPECT_EQ(status_.currentStatus().Working, "b.png");
  status_.workDone();
  EXPECT_EQ(status_.currentStatus().Working, "");
  status_.workDone();  // one too many is harmless
  status_.working("c.png");
  EXPECT_EQ(status_.currentStatus().Working, "c.png");
}

TEST(Tooltip, Lines) {
  companionStatus base{.Version = "0.11.4", .Connection = "ready", .Watching = true, .Pages = 2, .Rows = 14};
  struct {
    const char* name;
    bool window;
    std::string connection;
    bool watching;
    std::string problem;
    std::string want;
  } cases[] = {
      {"ready", false, "ready", true, "",
       "Quillmaren Companion v0.11.4 — 감시 중\n오늘 2장 · 파티 14개\n업로드 준비됨"},
      {"stopped, blocked", false, "blocked", false, "",
       "Quillmaren Companion v0.11.4 — 중단됨\n오늘 2장 · 파티 14개\n업로드 차단됨"},
      {"issuing, problem without window", false, "issuing", true, "마지막 실패: x",
       "Quillmaren Companion v0.11.4 — 감시 중\n오늘 2장 · 파티 14개\n기기 키 발급 중\n마지막 실패: x"},
      {"problem with window", true, "ready", true, "마지막 실패: x",
       "Quillmaren Companion v0.11.4 — 감시 중\n오늘 2장 · 파티 14개\n업로드 준비됨\n오류 있음 — 아이콘을 "
       "눌러 창에서 확인"},
  };
  for (const auto& c : cases) {
    companionStatus s = base;
    s.Connection = c.connection;
    s.Watching = c.watching;
    s.Problem = c.problem;
    EXPECT_EQ(tooltipText(c.window, s), c.want) << c.name;
  }
  // Paused by a server limit: the key is held, but "업로드 준비됨" would not be true.
  companionStatus paused = base;
  paused.Paused = true;
  paused.Problem = "업로드 멈춤: 한도";
  EXPECT_EQ(tooltipText(false, paused),
            "Quillmaren Companion v0.11.4 — 감시 중\n오늘 2장 · 파티 14개\n업로드 멈춤 — 나중에 다시 "
            "보냅니다\n업로드 "
            "멈춤: 한도");

  // A long problem is cut to the tooltip's 127 units.
  companionStatus s = base;
  s.Problem = std::string(200, 'x');
  std::string tip = tooltipText(false, s);
  EXPECT_EQ(utf16Length(tip), 127u);
  EXPECT_TRUE(tip.ends_with("x…"));
}

TEST(FitUTF16, CutsOnWholeCodePoints) {
  const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, two UTF-16 units
  struct {
    std::string name, in, want;
  } cases[] = {
      {"127 units fit", std::string(127, 'a'), std::string(127, 'a')},
      {"128 ASCII", std::string(128, 'a'), std::string(126, 'a') + "…"},
      {"pair ending at 127", std::string(125, 'a') + clef + "b", std::string(125, 'a') + "…"},
      {"pair ending at 126", std::string(124, 'a') + clef + "bb", std::string(124, 'a') + clef + "…"},
      {"Korean counts one each", std::string(126, 'a') + "가나", std::string(126, 'a') + "…"},
      {"invalid bytes count one each", std::string(127, '\xff'), std::string(127, '\xff')},
      {"invalid bytes cut", std::string(128, '\xff'), std::string(126, '\xff') + "…"},
  };
  for (const auto& c : cases) {
    std::string got = fitUTF16(c.in, 127);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_LE(utf16Length(got), 127u) << c.name;
  }
}

TEST_F(StatusTest, TooltipGoesToTheTrayOnlyOnceItIsReady) {
  status_.recordProblem("before");  // no tray yet: nothing happens
  std::vector<std::string> shown;
  status_.setTooltipSink([&](const std::string& t) { shown.push_back(t); });
  status_.recordProblem("마지막 실패: y");
  status_.refreshTooltip();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0],
            "Quillmaren Companion v0.11.4 — 중단됨\n오늘 0장 · 파티 0개\n기기 키 발급 중\n마지막 실패: y");
}

}  // namespace
}  // namespace qc
