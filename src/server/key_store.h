#pragma once
// Where the device key is kept: one secret under a service and an account name.

#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"

namespace qc {

// Service name of the key's entry in the credential store.
inline constexpr const char* kKeychainService = "Quillmaren Companion";

class tokenStore {
 public:
  virtual ~tokenStore() = default;
  // Removes the entry; a missing entry is success.
  virtual Result<void> Delete() = 0;
  // The stored text; empty, without error, when nothing is stored.
  virtual Result<std::string> Get() = 0;
  // Stores the text, replacing what was there.
  virtual Result<void> Set(const std::string& text) = 0;
};

// What the user can do when the credential store cannot keep the key, in Korean: which store
// must be running and unlocked on this system.
std::string_view keyStoreHelp();

// The system's credential store by name, as the player reads it: "Secret Service" on Linux.
std::string_view keyStoreLabel();

// What a missing credential store means for the player, and what to install, in Korean: one
// sentence without a final full stop.
std::string_view keyStoreAdvice();

// Every failure of the credential store is a keyStoreError. When the store is not there at all
// (no Secret Service on the session bus, no credential store in the logon session) its cause
// is errStoreMissing, whose own cause is the system's text.
inline constexpr ErrorId keyStoreError{"keyStoreError"};
inline constexpr ErrorId errStoreMissing{"no credential store"};

// "OS 키체인을 쓸 수 없습니다: <cause>" around the store's own failure, a keyStoreError.
Error keychainError(Error cause);

// The store's failure when the store itself is missing: the system's text with errStoreMissing.
Error storeMissing(std::string systemText);

// The operating system's credential store (the Secret Service on Linux), entry chosen by service
// and account. Every failure other than a missing entry is a keychainError.
class keychainStore final : public tokenStore {
 public:
  explicit keychainStore(std::string account) : account_(std::move(account)) {}
  Result<void> Delete() override;
  Result<std::string> Get() override;
  Result<void> Set(const std::string& text) override;

 private:
  std::string account_;
};

}  // namespace qc
