#pragma once
// Desktop notices for what needs the player: uploads paused or blocked, no credential store, the
// Screenshots folder missing, a screenshot given up, and the first page ever accepted. At most
// one notice of a kind per hour, none at all when turned off.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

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

class Notifier {
 public:
  using Show = std::function<void(const NoticeText&)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // `firstUpload` answers true exactly once ever (a persisted flag); `resumesAt` gives the
  // pause's end as "HH:MM". Intervals are measured on `now` (a monotonic clock).
  Notifier(
      bool enabled, Show show, std::function<bool()> firstUpload, std::function<std::string()> resumesAt,
      Now now = [] { return std::chrono::steady_clock::now(); });

  // Shows the notice unless it is turned off, a notice of that kind was shown within the last
  // hour, or (for the first upload) one was ever shown. Callable from any thread.
  void notice(NoticeKind kind, const std::string& text);

 private:
  const bool enabled_;
  Show show_;
  std::function<bool()> firstUpload_;
  std::function<std::string()> resumesAt_;
  Now now_;
  std::mutex mu_;  // guards last_
  std::map<NoticeKind, std::chrono::steady_clock::time_point> last_;
};

}  // namespace qc
