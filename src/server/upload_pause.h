#pragma once
// State shared by the uploader and the device key: the upload pause that a server limit starts
// and a newly issued key ends.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/deadline.h"

namespace qc {

// A text that several tasks replace and read whole.
class AtomicText {
 public:
  std::string load() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  void store(std::string text) {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mu_;  // guards text_
  std::string text_;
};

struct UploadPause {
  AtomicDeadline pausedUntil;  // no upload before this
  AtomicText message;          // "업로드 멈춤: <reason>", shown while paused
};

}  // namespace qc
