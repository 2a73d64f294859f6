#include "server/key_store.h"

namespace qc {

Error keychainError(Error cause) {
  std::string text = "OS 키체인을 쓸 수 없습니다: " + cause.message();
  return Error::wrap(std::move(text), std::move(cause), &keyStoreError);
}

Error storeMissing(std::string systemText) {
  Error text(systemText);
  return Error::wrap(std::move(systemText), std::move(text), &errStoreMissing);
}

Result<void> memoryStore::Delete() {
  std::lock_guard lock(mu_);
  if (failure_) return fail(keychainError(*failure_));
  value_.reset();
  return {};
}

Result<std::string> memoryStore::Get() {
  std::lock_guard lock(mu_);
  if (failure_) return fail(keychainError(*failure_));
  return value_.value_or("");
}

Result<void> memoryStore::Set(const std::string& text) {
  std::lock_guard lock(mu_);
  if (failure_) return fail(keychainError(*failure_));
  value_ = text;
  return {};
}

void memoryStore::failWith(std::optional<Error> failure) {
  std::lock_guard lock(mu_);
  failure_ = std::move(failure);
}

std::optional<std::string> memoryStore::peek() const {
  std::lock_guard lock(mu_);
  return value_;
}

}  // namespace qc
