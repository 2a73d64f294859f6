#pragma once
// The screenshots folder the program watches: the settings' folder at start, then the one the
// player picks. Read by the status, the tray and the key task while the picker may change it, so
// it is a text of its own shared between tasks; the settings themselves stay as they were read.

#include <string>
#include <utility>

#include "base/atomic_text.h"

namespace qc {

class WatchedFolder {
 public:
  // The folder as the settings name it; empty when none is known.
  explicit WatchedFolder(std::string dir = {}) { dir_.store(std::move(dir)); }
  WatchedFolder(const WatchedFolder&) = delete;
  WatchedFolder& operator=(const WatchedFolder&) = delete;

  // The absolute path; empty when none is set.
  std::string get() const { return dir_.load(); }
  void set(std::string dir) { dir_.store(std::move(dir)); }

 private:
  AtomicText dir_;
};

}  // namespace qc
