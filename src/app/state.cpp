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
  if (auto text = readFile(file_, 1 << 20)) {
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
