#pragma once
// A text shared between tasks.

#include <mutex>
#include <string>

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

}  // namespace qc
