// The credential store on Linux: the Secret Service (GNOME Keyring, KeePassXC, ...) through
// libsecret, in the default collection.

#include <libsecret/secret.h>

#include "server/key_store.h"

namespace qc {

namespace {

// Entries are found by their two attributes alone, so any Secret Service tool that searches
// by service and account sees the same entry.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &kSchema;
}

// No Secret Service answers on the session bus: nothing owns its name and nothing can be
// started for it, or there is no bus to ask.
bool serviceMissing(const GError* err) {
  if (err == nullptr || err->domain != G_DBUS_ERROR) return false;
  switch (err->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      return true;
    default:
      return false;
  }
}

// Takes over the GError and turns it into a keychainError.
Error storeError(GError* err) {
  std::string text =
      err != nullptr && err->message != nullptr ? err->message : "unknown Secret Service error";
  const bool missing = serviceMissing(err);
  if (err != nullptr) g_error_free(err);
  return keychainError(missing ? storeMissing(std::move(text)) : Error(std::move(text)));
}

}  // namespace

std::string_view keyStoreHelp() {
  return "GNOME Keyring 이나 KeePassXC 같은 키 보관함(Secret Service)이 설치되어 실행 중이고 잠금이 풀려 "
         "있어야 합니다";
}

std::string_view keyStoreLabel() { return "Secret Service"; }

std::string_view keyStoreAdvice() {
  return "GNOME Keyring 이나 KeePassXC 를 설치하기 전까지는 시작할 때마다 새 기기 키를 받습니다";
}

Result<void> keychainStore::Delete() {
  GError* err = nullptr;
  // False without an error means that nothing matched: already gone counts as deleted.
  secret_password_clear_sync(schema(), nullptr, &err, "service", kKeychainService, "account",
                             account_.c_str(), nullptr);
  if (err != nullptr) return fail(storeError(err));
  return {};
}

Result<std::string> keychainStore::Get() {
  GError* err = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &err, "service", kKeychainService, "account",
                                              account_.c_str(), nullptr);
  if (err != nullptr) return fail(storeError(err));
  if (secret == nullptr) return std::string();  // no such entry
  std::string out(secret);
  secret_password_free(secret);  // wipes the copy libsecret held
  return out;
}

Result<void> keychainStore::Set(const std::string& text) {
  GError* err = nullptr;
  std::string label = std::string(kKeychainService) + " (" + account_ + ")";
  gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                 &err, "service", kKeychainService, "account", account_.c_str(), nullptr);
  if (err != nullptr) return fail(storeError(err));
  if (!ok) return fail(keychainError(Error("the Secret Service did not store the entry")));
  return {};
}

}  // namespace qc
