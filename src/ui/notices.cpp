#include "ui/notices.h"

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

Notifier::Notifier(bool enabled, Show show, std::function<bool()> firstUpload,
                   std::function<std::string()> resumesAt, Now now)
    : enabled_(enabled),
      show_(std::move(show)),
      firstUpload_(std::move(firstUpload)),
      resumesAt_(std::move(resumesAt)),
      now_(std::move(now)) {}

void Notifier::notice(NoticeKind kind, const std::string& text) {
  if (!enabled_ || !show_) return;
  {
    std::lock_guard lock(mu_);
    const auto now = now_();
    if (auto last = last_.find(kind); last != last_.end() && now - last->second < kNoticeInterval) return;
    // The first upload is asked only once its hour has passed, so that the flag is not spent
    // on a notice that would not show.
    if (kind == NoticeKind::firstUpload && (!firstUpload_ || !firstUpload_())) {
      last_[kind] = now;
      return;
    }
    last_[kind] = now;
  }
  show_(
      noticeText(kind, text, kind == NoticeKind::uploadPaused && resumesAt_ ? resumesAt_() : std::string()));
}

}  // namespace qc
