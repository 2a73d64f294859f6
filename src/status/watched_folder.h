#pragma once
// The screenshots folder the program watches: the settings' folder at start, then the one the
// player picks. Read by the status, the tray and the key task while the picker may change it, so
// it keeps its own lock; the settings themselves stay as they were read.

#include <mutex>
#include <string>
#include <utility>

namespace qc {

class WatchedFolder {
 public:
  // The folder as the settings name it; empty when none is known.
  explicit WatchedFolder(std::string dir = {}) : dir_(std::move(dir)) {}
  WatchedFolder(const WatchedFolder&) = delete;
  WatchedFolder& operator=(const WatchedFolder&) = delete;

  std::string get() const {
    std::lock_guard lock(mu_);
    return dir_;
  }
  void set(std::string dir) {
    std::lock_guard lock(mu_);
    dir_ = std::move(dir);
  }

 private:
  mutable std::mutex mu_;  // guards dir_
  std::string dir_;        // absolute path; empty when none is set
};

}  // namespace qc
