// The credential store on Windows: a generic credential of the Credential Manager whose target
// name is "<service>:<account>" ("Quillmaren Companion:127.0.0.1:8787"), user name the account,
// and the secret as UTF-8 bytes, kept on this computer for this user.

// clang-format off
#include <windows.h>  // before wincred.h, which needs its types
#include <wincred.h>
// clang-format on

#include "base/wide_windows.h"
#include "server/key_store.h"

namespace qc {

namespace {

std::wstring targetName(const std::string& account) {
  return widen(std::string(kKeychainService) + ":" + account);
}

Error storeError(std::string_view op, DWORD err) {
  std::string text = "Credential Manager " + std::string(op) + ": " + windowsErrorText(err);
  // A logon session without a credential store (some service accounts) cannot keep any key.
  if (err == ERROR_NO_SUCH_LOGON_SESSION) return keychainError(storeMissing(std::move(text)));
  return keychainError(Error(std::move(text)));
}

}  // namespace

std::string_view keyStoreHelp() { return "Windows 자격 증명 관리자를 쓸 수 있어야 합니다"; }

std::string_view keyStoreLabel() { return "Windows 자격 증명 관리자"; }

std::string_view keyStoreAdvice() {
  return "Windows 자격 증명 관리자를 쓸 수 있게 되기 전까지는 시작할 때마다 새 기기 키를 받습니다";
}

Result<void> keychainStore::Delete() {
  if (!CredDeleteW(targetName(account_).c_str(), CRED_TYPE_GENERIC, 0)) {
    DWORD err = GetLastError();
    if (err == ERROR_NOT_FOUND) return {};  // already gone counts as deleted
    return fail(storeError("delete", err));
  }
  return {};
}

Result<std::string> keychainStore::Get() {
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(targetName(account_).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    DWORD err = GetLastError();
    if (err == ERROR_NOT_FOUND) return std::string();  // no such entry
    return fail(storeError("read", err));
  }
  std::string out(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
  SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
  CredFree(cred);
  return out;
}

Result<void> keychainStore::Set(const std::string& text) {
  if (text.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
    return fail(keychainError(Error("Credential Manager write: the secret is longer than " +
                                    std::to_string(CRED_MAX_CREDENTIAL_BLOB_SIZE) + " bytes")));
  }
  std::wstring target = targetName(account_), user = widen(account_);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user.data();
  cred.CredentialBlobSize = static_cast<DWORD>(text.size());
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(text.data()));
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&cred, 0)) return fail(storeError("write", GetLastError()));
  return {};
}

}  // namespace qc
