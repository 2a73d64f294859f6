/*
 * Issues device keys and recognises them later by their SHA-256 digest. The entries live in memory
 * and are written out as a whole after each change, under the same mutex, so saves cannot overlap
 * or record a half-made change. The key itself leaves only in the answer to issue and cannot be
 * read back from the registry. Revoking removes an entry, while blocking keeps it and marks it.
 */
#include "keys.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>

#include "base/files.h"
#include "base/sha256.h"

namespace qc::devserver {

using nlohmann::json;

Result<std::unique_ptr<KeyRegistry>> KeyRegistry::open(std::filesystem::path file, std::string prefix) {
  // The constructor is private, so make_unique cannot be used here.
  std::unique_ptr<KeyRegistry> reg(new KeyRegistry(file, std::move(prefix)));
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return reg;
  auto bytes = readFile(file, 64u << 20);
  if (!bytes) return fail(bytes.error());
  json j = json::parse(*bytes, nullptr, false);
  // Parsing without exceptions gives a discarded value for bad JSON, which is not an object. A
  // missing "keys" is created as null by the lookup and then fails the array test.
  if (!j.is_object() || !j["keys"].is_array())
    return fail("keys: " + file.string() + " is not a key registry");
  for (const auto& k : j["keys"]) {
    if (!k.is_object() || !k.value("id", json()).is_number_integer() ||
        !k.value("sha256", json()).is_string()) {
      return fail("keys: " + file.string() + " holds an entry that cannot be read");
    }
    reg->entries_.push_back({k["id"].get<std::int64_t>(), k["sha256"].get<std::string>(),
                             k.value("companion", ""), k.value("blocked", false)});
    // Keeps new ids above every stored one: after loading ids 3 and 7 the next is 8.
    reg->nextId_ = std::max(reg->nextId_, reg->entries_.back().id + 1);
  }
  return reg;
}

Result<void> KeyRegistry::save() const {
  json keys = json::array();
  for (const Entry& e : entries_) {
    keys.push_back({{"id", e.id}, {"sha256", e.sha256}, {"companion", e.companion}, {"blocked", e.blocked}});
  }
  return writeFileAtomic(file_, json{{"keys", std::move(keys)}}.dump(2) + "\n");
}

Result<IssuedKey> KeyRegistry::issue(std::string_view companion) {
  static constexpr std::string_view kAlphabet =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::random_device rd;
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string key = prefix_;
  for (int i = 0; i < 32; ++i) key += kAlphabet[pick(rd)];

  std::lock_guard lock(mu_);
  Entry e{nextId_, sha256(key), std::string(companion), false};
  entries_.push_back(e);
  if (auto r = save(); !r) {
    // Takes the entry back, so a key that was never handed out is not recognised. nextId_ moves on
    // only after a successful save, so the id is used again.
    entries_.pop_back();
    return fail(r.error());
  }
  ++nextId_;
  return IssuedKey{key, e.id};
}

KeyCheck KeyRegistry::check(std::string_view key) const {
  if (key.empty()) return {};
  std::string digest = sha256(key);
  std::lock_guard lock(mu_);
  for (const Entry& e : entries_) {
    // A blocked key still reports its id, unlike an unknown one, which gets id 0.
    if (e.sha256 == digest) return {e.blocked ? KeyState::blocked : KeyState::valid, e.id};
  }
  return {};
}

Result<void> KeyRegistry::revoke(std::int64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
  return save();
}

Result<void> KeyRegistry::block(std::int64_t id) {
  std::lock_guard lock(mu_);
  for (Entry& e : entries_) {
    if (e.id == id) e.blocked = true;
  }
  return save();
}

std::size_t KeyRegistry::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace qc::devserver
