#pragma once
// Device keys the devserver has issued, kept in a JSON file of its data folder so that they
// survive a restart. Only each key's SHA-256 is stored.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qc::devserver {

struct IssuedKey {
  std::string key;      // the prefix, then 32 random letters and digits
  std::int64_t id = 0;  // "key_id"
};

enum class KeyState { unknown, valid, blocked };

struct KeyCheck {
  KeyState state = KeyState::unknown;
  std::int64_t id = 0;
};

class KeyRegistry {
 public:
  // Opens the registry kept in `file`; a missing file is an empty registry, an unreadable one an
  // error.
  static Result<std::unique_ptr<KeyRegistry>> open(std::filesystem::path file, std::string prefix);

  // Makes a new key and saves the registry before answering.
  Result<IssuedKey> issue(std::string_view companion);
  KeyCheck check(std::string_view key) const;
  // Forgets a key: later calls with it are unknown.
  Result<void> revoke(std::int64_t id);
  Result<void> block(std::int64_t id);
  std::size_t size() const;

 private:
  struct Entry {
    std::int64_t id = 0;
    std::string sha256;
    std::string companion;
    bool blocked = false;
  };
  KeyRegistry(std::filesystem::path file, std::string prefix)
      : file_(std::move(file)), prefix_(std::move(prefix)) {}
  Result<void> save() const;  // called with mu_ held

  const std::filesystem::path file_;
  const std::string prefix_;
  mutable std::mutex mu_;  // guards entries_ and nextId_, and the file
  std::vector<Entry> entries_;
  std::int64_t nextId_ = 1;
};

}  // namespace qc::devserver
