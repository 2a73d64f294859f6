#pragma once
// Desktop notices for what needs the player: uploads paused or blocked, no credential store, the
// Screenshots folder missing, a screenshot given up, and the first page ever accepted. At most
// one notice of a kind per hour, none at all when turned off.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/tasks.h"
#include "status/status.h"

namespace qc {

inline constexpr std::chrono::hours kNoticeInterval{1};

struct NoticeText {
  std::string title;
  std::string body;
};

// The notice for a kind and the text that came with it (a problem text, a file name). An
// upload pause names when uploading resumes: `resumesAt` is that time as "HH:MM" (empty when
// unknown).
NoticeText noticeText(NoticeKind kind, const std::string& text, const std::string& resumesAt);

// Notices waiting for the notice thread; more are dropped.
inline constexpr std::size_t kNoticeQueueRoom = 4;
// How long the destructor waits for a notice that is being shown before it leaves the notice
// thread to finish in its task group.
inline constexpr std::chrono::milliseconds kNoticeQuitWait{500};

class Notifier {
 public:
  using Show = std::function<void(const NoticeText&)>;

  // `firstUpload` answers true exactly once ever (a persisted flag); `resumesAt` gives the
  // pause's end as "HH:MM". Intervals are measured on the clock's monotonic time. `show` runs on
  // the notice thread only, one notice at a time. It may hang (a notification service that does
  // not answer): nothing else waits for it. The notice thread belongs to `tasks`, so that it may
  // outlive the Notifier by up to one call of `show`, after which it must not use anything but
  // its argument (the desktop kits hand the texts on to the system and return); `tasks` joins it.
  Notifier(bool enabled, Show show, std::function<bool()> firstUpload, std::function<std::string()> resumesAt,
           const Clock& clock, TaskGroup& tasks);
  // Drops the notices still waiting; waits at most kNoticeQuitWait for the one being shown.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Hands the notice to the notice thread unless it is turned off, a notice of that kind was
  // handed on within the last hour, or (for the first upload) one ever was. Never waits for the
  // notice to be shown: with kNoticeQueueRoom notices waiting already, this one is dropped.
  // Callable from any thread.
  void notice(NoticeKind kind, const std::string& text);

  // Notices dropped so far because the queue was full.
  std::size_t dropped() const;

  // Waits until every notice handed on so far has been shown, at most `limit`; false when the
  // time ran out (a show call that hangs).
  bool waitIdle(std::chrono::milliseconds limit) const;

 private:
  struct Queue;
  void post(NoticeText text);

  const bool enabled_;
  std::function<bool()> firstUpload_;
  std::function<std::string()> resumesAt_;
  const Clock& clock_;
  std::mutex mu_;  // guards last_
  std::map<NoticeKind, SteadyPoint> last_;
  // Shared with the notice thread, which keeps it (and the show function) alive when it has to
  // be left running at destruction.
  std::shared_ptr<Queue> queue_;
  bool running_ = false;  // the notice thread was started; not when notices are turned off
};

}  // namespace qc
