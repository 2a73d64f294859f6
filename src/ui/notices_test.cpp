#include "ui/notices.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/fake_clock.h"

namespace qc {
namespace {

using namespace std::chrono_literals;

class NotifierTest : public ::testing::Test {
 protected:
  Notifier make(bool enabled) {
    return Notifier(
        enabled, [this](const NoticeText& n) { shown_.push_back(n.title + " | " + n.body); },
        [this] { return !uploadNoticeShown_++; }, [] { return std::string("21:30"); }, clock_, tasks_);
  }
  std::vector<std::string> shown_;
  int uploadNoticeShown_ = 0;
  FakeClock clock_{TimePoint{}};
  TaskGroup tasks_;  // the notice threads, joined before what they show into goes
};

TEST_F(NotifierTest, OnePerKindPerHourAndTheFirstUploadOnlyOnce) {
  Notifier n = make(true);
  n.notice(NoticeKind::uploadPaused, "업로드 멈춤: daily_limit");
  n.notice(NoticeKind::uploadPaused, "업로드 멈춤: daily_limit");  // the next flush, a minute later
  n.notice(NoticeKind::shotGivenUp, "WoWScrnShot_1.png");
  n.notice(NoticeKind::firstUpload, "a.json");
  clock_.advance(59min);
  n.notice(NoticeKind::uploadPaused, "업로드 멈춤: daily_limit");
  n.notice(NoticeKind::firstUpload, "b.json");
  clock_.advance(1min);
  n.notice(NoticeKind::uploadPaused, "업로드 멈춤: ip_quota");
  n.notice(NoticeKind::firstUpload, "c.json");  // the hour is up, but it was shown once ever
  ASSERT_TRUE(n.waitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(
      shown_,
      (std::vector<std::string>{
          "업로드를 잠시 멈췄습니다 | 업로드 멈춤: daily_limit — 21:30 에 다시 보냅니다\n처리한 스냅샷은 "
          "그때까지 "
          "보관합니다.",
          "스크린샷을 처리하지 못했습니다 | WoWScrnShot_1.png — 여러 번 다시 시도했지만 실패했습니다. 다음에 "
          "시작할 때 다시 처리합니다.",
          "Quillmaren Companion | 업로드가 시작되었습니다 — 처리한 스냅샷이 Quillmaren 으로 올라갑니다.",
          "업로드를 잠시 멈췄습니다 | 업로드 멈춤: ip_quota — 21:30 에 다시 보냅니다\n처리한 스냅샷은 "
          "그때까지 "
          "보관합니다.",
      }));
  EXPECT_EQ(uploadNoticeShown_, 2) << "the persisted flag is asked again only after an hour";
}

// A show call that hangs (a notification service that does not answer) holds up no caller: the
// notices queue up to the room there is, later ones are dropped, and going away does not wait
// for the hanging call.
TEST(NotifierThread, AHangingShowHoldsUpNobody) {
  TaskGroup tasks;  // the notice threads, joined last
  // Shared with the notice thread, which may outlive the Notifier.
  struct Gate {
    std::mutex mu;  // guards the fields below
    std::condition_variable cv;
    bool open = false;
    int entered = 0, returned = 0;
    std::vector<std::string> shown;
  };
  auto gate = std::make_shared<Gate>();
  auto show = [gate](const NoticeText& n) {
    std::unique_lock lock(gate->mu);
    ++gate->entered;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->open; });
    gate->shown.push_back(n.body);
    ++gate->returned;
    gate->cv.notify_all();
  };
  auto waitFor = [&](auto done) {
    std::unique_lock lock(gate->mu);
    return gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return done(*gate); });
  };
  auto release = [&] {
    std::lock_guard lock(gate->mu);
    gate->open = true;
    gate->cv.notify_all();
  };

  FakeClock clock{TimePoint{}};
  {
    Notifier n(
        true, show, [] { return false; }, [] { return std::string(); }, clock, tasks);
    // Ten shot notices an hour apart each, while the service hangs on the first.
    for (int i = 0; i < 10; ++i) {
      n.notice(NoticeKind::shotGivenUp, "shot" + std::to_string(i));
      if (i == 0) {
        ASSERT_TRUE(waitFor([](Gate& g) { return g.entered == 1; }));
      }
      clock.advance(1h);
    }
    {
      std::lock_guard lock(gate->mu);
      EXPECT_EQ(gate->entered, 1) << "every call returned while the first notice hangs";
      EXPECT_EQ(gate->returned, 0);
    }
    EXPECT_EQ(n.dropped(), 10 - 1 - kNoticeQueueRoom);
    release();
    ASSERT_TRUE(n.waitIdle(std::chrono::seconds(30)));
    std::lock_guard lock(gate->mu);
    ASSERT_EQ(gate->shown.size(), 1 + kNoticeQueueRoom);
    EXPECT_TRUE(gate->shown.front().starts_with("shot0 ")) << "in the order given";
    EXPECT_TRUE(gate->shown.back().starts_with("shot" + std::to_string(kNoticeQueueRoom) + " "));
  }

  // Going away while a notice hangs: the Notifier does not wait for it, and the waiting ones are
  // dropped.
  gate = std::make_shared<Gate>();
  {
    Notifier n(
        true,
        [gate](const NoticeText& t) {
          std::unique_lock lock(gate->mu);
          ++gate->entered;
          gate->cv.notify_all();
          gate->cv.wait(lock, [&] { return gate->open; });
          gate->shown.push_back(t.body);
          ++gate->returned;
          gate->cv.notify_all();
        },
        [] { return false; }, [] { return std::string(); }, clock, tasks);
    n.notice(NoticeKind::uploadBlocked, "first");
    ASSERT_TRUE(waitFor([](Gate& g) { return g.entered == 1; }));
    n.notice(NoticeKind::shotGivenUp, "waiting");
  }
  {
    std::lock_guard lock(gate->mu);
    EXPECT_EQ(gate->returned, 0) << "the Notifier went away while its notice still hung";
  }
  release();
  ASSERT_TRUE(waitFor([](Gate& g) { return g.returned == 1; }));
  std::lock_guard lock(gate->mu);
  EXPECT_EQ(gate->entered, 1) << "the waiting notice was dropped";
}

TEST_F(NotifierTest, TurnedOffShowsNothing) {
  Notifier n = make(false);
  for (NoticeKind k : {NoticeKind::uploadPaused, NoticeKind::uploadBlocked, NoticeKind::keyStore,
                       NoticeKind::folderMissing, NoticeKind::shotGivenUp, NoticeKind::firstUpload})
    n.notice(k, "x");
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(uploadNoticeShown_, 0) << "the first-upload flag is not spent";
}

TEST(NoticeText, AnOutsideTextIsCut) {
  const NoticeText t = noticeText(NoticeKind::uploadBlocked, std::string(1000, 'x'), "");
  EXPECT_LT(t.body.size(), 300u);
  EXPECT_NE(t.body.find("…"), std::string::npos);
}

// Recording problems hands the notices to the sink; other problems and clears do not.
TEST(StatusNotices, ProblemsThatNeedThePlayerAreNoticed) {
  WatchedFolder folder;
  std::vector<NoticeKind> kinds;
  Status status(folder, {.notice = [&](NoticeKind k, const std::string&) { kinds.push_back(k); }});
  status.recordProblem("마지막 실패: x");
  status.recordProblem(ProblemKind::key, "기기 키를 받지 못했습니다");
  status.recordProblem(ProblemKind::upload, "업로드 멈춤: a");
  status.recordProblem(ProblemKind::blocked, "업로드 차단됨 — b");
  status.recordProblem(ProblemKind::keyStore, "OS 키체인을 쓸 수 없습니다");
  status.recordProblem(ProblemKind::folder, "Screenshots 폴더가 설정되지 않았습니다");
  status.clearProblem(ProblemKind::folder);
  EXPECT_EQ(kinds, (std::vector<NoticeKind>{NoticeKind::uploadPaused, NoticeKind::uploadBlocked,
                                            NoticeKind::keyStore, NoticeKind::folderMissing}));
}

}  // namespace
}  // namespace qc
