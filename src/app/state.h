#pragma once
// The application state kept across runs in "state.json": since when the companion has been in
// use, and whether the one-time tray notice and the first-upload notice have been shown.

#include <filesystem>
#include <mutex>

#include "base/clock.h"

namespace qc {

struct appState {
  TimePoint Since;               // the first run
  bool TrayNoticeShown = false;  // the notice about closing the window has been shown
  bool UploadNoticeShown = false;  // the desktop notice about the first accepted page has been shown
};

class StateFile {
 public:
  StateFile(std::filesystem::path outputDir, const Clock& clock)
      : file_(std::move(outputDir) / "state.json"), clock_(clock) {}

  // The state, creating or repairing the file when it is missing, unreadable or has no "since".
  appState loadState();

  // True exactly once over the life of the file: the flag is stored before the caller shows the
  // notice, so a crash meanwhile does not show it again.
  bool firstTrayNotice();
  // The same for the desktop notice about the first page the server accepted.
  bool firstUploadNotice();

  // Writes the file atomically; failures are ignored.
  void saveState(TimePoint since, bool trayNoticeShown, bool uploadNoticeShown = false);

 private:
  appState loadStateLocked();

  const std::filesystem::path file_;
  const Clock& clock_;
  std::mutex mu_;  // the state lock: serialises every read-modify-write of file_
};

}  // namespace qc
