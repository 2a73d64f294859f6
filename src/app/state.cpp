#include "app/state.h"

#include <nlohmann/json.hpp>

#include "base/files.h"

namespace qc {

using json = nlohmann::ordered_json;

appState StateFile::loadState() {
  std::lock_guard lock(mu_);
  return loadStateLocked();
}

appState StateFile::loadStateLocked() {
  appState state;
  bool haveSince = false;
  auto text = readFile(file_, 1 << 20);
  if (text) {
    json doc = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_object()) {
      auto flag = doc.find("trayNoticeShown");
      if (flag != doc.end() && flag->is_boolean()) state.TrayNoticeShown = flag->get<bool>();
      auto upload = doc.find("uploadNoticeShown");
      if (upload != doc.end() && upload->is_boolean()) state.UploadNoticeShown = upload->get<bool>();
      auto since = doc.find("since");
      if (since != doc.end() && since->is_string()) {
        if (auto t = parseRFC3339(since->get<std::string>())) {
          state.Since = *t;
          haveSince = true;
        }
      }
    }
  }
  if (haveSince) return state;
  std::error_code ec;
  const bool present = fs::symlink_status(file_, ec).type() != fs::file_type::not_found;
  if (!text && present) {
    // Not a first run, most likely: the record of processed screenshots tells since when at
    // least the program has been in use.
    const std::optional<TimePoint> earliest = fallback_ ? fallback_() : std::nullopt;
    state.Since = earliest.value_or(clock_.now());
    if (log_ && !unusableLogged_) {
      unusableLogged_ = true;
      if (earliest) {
        log_->logf(
            "주의: state.json 을 쓸 수 없습니다 ({}) — 처리 기록의 가장 이른 시각 {} 이후의 스크린샷을 "
            "찾습니다",
            text.error().message(),
            formatLocalDateTime(
                std::chrono::duration_cast<std::chrono::seconds>(earliest->time_since_epoch()).count()));
      } else {
        log_->logf(
            "주의: state.json 을 쓸 수 없습니다 ({}) — 처리 기록이 없어 지금 이후의 스크린샷만 찾습니다",
            text.error().message());
      }
    }
    saveState(state.Since, state.TrayNoticeShown, state.UploadNoticeShown);
    return state;
  }
  // A first run, or a file that cannot tell since when: start counting now.
  state.Since = clock_.now();
  saveState(state.Since, state.TrayNoticeShown, state.UploadNoticeShown);
  return state;
}

void StateFile::saveState(TimePoint since, bool trayNoticeShown, bool uploadNoticeShown) {
  json doc{{"since", formatRFC3339Local(since)}};
  if (trayNoticeShown) doc["trayNoticeShown"] = true;
  if (uploadNoticeShown) doc["uploadNoticeShown"] = true;
  (void)writeFileAtomic(file_, doc.dump(2));
}

bool StateFile::firstTrayNotice() {
  std::lock_guard lock(mu_);
  appState state = loadStateLocked();
  if (state.TrayNoticeShown) return false;
  saveState(state.Since, true, state.UploadNoticeShown);
  return true;
}

bool StateFile::firstUploadNotice() {
  std::lock_guard lock(mu_);
  appState state = loadStateLocked();
  if (state.UploadNoticeShown) return false;
  saveState(state.Since, state.TrayNoticeShown, true);
  return true;
}

}  // namespace qc
