#pragma once
// The application state kept across runs in "state.json": since when the companion has been in
// use, and whether the one-time tray notice and the first-upload notice have been shown.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/log.h"

namespace qc {

struct appState {
  TimePoint Since;               // the first run
  bool TrayNoticeShown = false;  // the notice about closing the window has been shown
  bool UploadNoticeShown = false;  // the desktop notice about the first accepted page has been shown
};

// Where the first-run time comes from when state.json is there but cannot be used: the earliest
// time the record of processed screenshots knows of (nothing when it knows none).
using SinceFallback = std::function<std::optional<TimePoint>()>;

class StateFile {
 public:
  StateFile(std::filesystem::path outputDir, const Clock& clock, Logger* log = nullptr,
            SinceFallback fallback = {})
      : file_(std::move(outputDir) / "state.json"),
        clock_(clock),
        log_(log),
        fallback_(std::move(fallback)) {}

  // The state, creating or repairing the file when it is missing, undecodable or has no "since"
  // (a first run: "since" is now). A file that is there but cannot be read (a folder, a pipe, no
  // access) says nothing of the first run, and taking it for one would pass over every
  // screenshot taken while the program was off: "since" is then the fallback's time (now when it
  // has none), the first such load logs it, and the file is replaced where that can be done.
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
  Logger* log_;
  SinceFallback fallback_;
  std::mutex mu_;  // the state lock: serialises every read-modify-write of file_, and guards unusableLogged_
  bool unusableLogged_ = false;
};

}  // namespace qc
