#pragma once
// A key store in memory, for tests: it can be told to fail every operation with a given error.

#include <mutex>
#include <optional>
#include <string>

#include "server/key_store.h"

namespace qc {

class MemoryStore final : public tokenStore {
 public:
  Result<void> Delete() override {
    std::lock_guard lock(mu_);
    if (failure_) return fail(keychainError(*failure_));
    value_.reset();
    return {};
  }
  Result<std::string> Get() override {
    std::lock_guard lock(mu_);
    if (failure_) return fail(keychainError(*failure_));
    return value_.value_or("");
  }
  Result<void> Set(const std::string& text) override {
    std::lock_guard lock(mu_);
    if (failure_) return fail(keychainError(*failure_));
    value_ = text;
    return {};
  }

  // While set, every operation fails with keychainError(failure).
  void failWith(std::optional<Error> failure) {
    std::lock_guard lock(mu_);
    failure_ = std::move(failure);
  }
  // What is stored, or nothing.
  std::optional<std::string> peek() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;  // guards value_ and failure_
  std::optional<std::string> value_;
  std::optional<Error> failure_;
};

}  // namespace qc
