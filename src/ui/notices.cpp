#include "ui/notices.h"

#include <condition_variable>
#include <deque>

#include "status/status.h"

namespace qc {

NoticeText noticeText(NoticeKind kind, const std::string& text, const std::string& resumesAt) {
  // The text comes from outside (a server's reason, a file name): cut to what a notice shows.
  const std::string shown = fitUTF16(text, 200);
  switch (kind) {
    case NoticeKind::uploadPaused:
      return {"업로드를 잠시 멈췄습니다",
              shown + (resumesAt.empty() ? "" : " — " + resumesAt + " 에 다시 보냅니다") +
                  "\n처리한 스냅샷은 그때까지 보관합니다."};
    case NoticeKind::uploadBlocked:
      return {"업로드가 차단되었습니다", shown + "\n처리한 스냅샷은 보내지 않고 보관합니다."};
    case NoticeKind::keyStore:
      return {"키 보관함을 쓸 수 없습니다", shown};
    case NoticeKind::folderMissing:
      return {"Screenshots 폴더를 정하지 않아 감시하지 않습니다", shown};
    case NoticeKind::shotGivenUp:
      return {"스크린샷을 처리하지 못했습니다",
              shown + " — 여러 번 다시 시도했지만 실패했습니다. 다음에 시작할 때 다시 처리합니다."};
    case NoticeKind::firstUpload:
      return {"Quillmaren Companion",
              "업로드가 시작되었습니다 — 처리한 스냅샷이 Quillmaren 으로 올라갑니다."};
  }
  return {"Quillmaren Companion", shown};
}

struct Notifier::Queue {
  explicit Queue(Show s) : show(std::move(s)) {}
  const Show show;
  mutable std::mutex mu;  // guards the fields below
  mutable std::condition_variable_any cv;
  std::deque<NoticeText> waiting;
  bool busy = false;      // a notice is being shown
  bool stopping = false;  // the Notifier is going away
  bool finished = false;  // the thread has left its loop
  std::size_t dropped = 0;
};

Notifier::Notifier(bool enabled, Show show, std::function<bool()> firstUpload,
                   std::function<std::string()> resumesAt, const Clock& clock, TaskGroup& tasks)
    : enabled_(enabled),
      firstUpload_(std::move(firstUpload)),
      resumesAt_(std::move(resumesAt)),
      clock_(clock),
      queue_(std::make_shared<Queue>(std::move(show))) {
  if (!enabled_ || !queue_->show) return;
  // The thread owns a share of the queue: left running at destruction, it still has it. Without
  // a thread notices are dropped, as when the queue is full.
  running_ = tasks.start([q = queue_](std::stop_token stop) {
    std::unique_lock lock(q->mu);
    for (;;) {
      q->cv.wait(lock, stop, [&] { return q->stopping || !q->waiting.empty(); });
      if (q->stopping || stop.stop_requested()) break;
      NoticeText next = std::move(q->waiting.front());
      q->waiting.pop_front();
      q->busy = true;
      lock.unlock();
      q->show(next);
      lock.lock();
      q->busy = false;
      q->cv.notify_all();
    }
    q->finished = true;
    q->cv.notify_all();
  });
}

Notifier::~Notifier() {
  if (!running_) return;
  // A notice still being shown after the wait keeps its thread, which the task group joins once
  // the call returns: the Notifier does not wait for a notification service that does not answer.
  std::unique_lock lock(queue_->mu);
  queue_->stopping = true;
  queue_->waiting.clear();
  queue_->cv.notify_all();
  (void)queue_->cv.wait_for(lock, kNoticeQuitWait, [&] { return queue_->finished; });
}

void Notifier::post(NoticeText text) {
  std::lock_guard lock(queue_->mu);
  if (!running_ || queue_->stopping) return;
  if (queue_->waiting.size() >= kNoticeQueueRoom) {
    ++queue_->dropped;
    return;
  }
  queue_->waiting.push_back(std::move(text));
  queue_->cv.notify_all();
}

std::size_t Notifier::dropped() const {
  std::lock_guard lock(queue_->mu);
  return queue_->dropped;
}

bool Notifier::waitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(queue_->mu);
  return queue_->cv.wait_for(lock, limit, [&] { return queue_->waiting.empty() && !queue_->busy; });
}

void Notifier::notice(NoticeKind kind, const std::string& text) {
  if (!enabled_ || !queue_->show) return;
  {
    std::lock_guard lock(mu_);
    const SteadyPoint now = clock_.steadyNow();
    if (auto last = last_.find(kind); last != last_.end() && now - last->second < kNoticeInterval) return;
    // The first upload is asked only once its hour has passed, so that the flag is not spent
    // on a notice that would not show.
    if (kind == NoticeKind::firstUpload && (!firstUpload_ || !firstUpload_())) {
      last_[kind] = now;
      return;
    }
    last_[kind] = now;
  }
  post(noticeText(kind, text, kind == NoticeKind::uploadPaused && resumesAt_ ? resumesAt_() : std::string()));
}

}  // namespace qc
