// The device-key store on the real Credential Manager (Wine's in CI).

#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include "base/wide_windows.h"
#include "server/key_store.h"

namespace qc {
namespace {

// Accounts of this process alone, so that parallel runs never share an entry.
std::string account(const std::string& name) { return name + "-" + std::to_string(GetCurrentProcessId()); }

TEST(KeychainWindows, SetGetReplaceDelete) {
  keychainStore store(account("127.0.0.1:8787"));
  ASSERT_TRUE(store.Delete());
  auto none = store.Get();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, "") << "a missing entry is empty, not an error";

  ASSERT_TRUE(store.Set("qdk_first"));
  EXPECT_EQ(store.Get().value_or("?"), "qdk_first");
  ASSERT_TRUE(store.Set("qdk_second 키"));
  EXPECT_EQ(store.Get().value_or("?"), "qdk_second 키") << "replaced, UTF-8 kept";

  ASSERT_TRUE(store.Delete());
  EXPECT_EQ(store.Get().value_or("?"), "");
  EXPECT_TRUE(store.Delete()) << "deleting what is gone succeeds";
}

TEST(KeychainWindows, EntriesAreKeptApartByAccountAndReadableByName) {
  const std::string a = account("server-a:443"), b = account("서버-b");
  keychainStore sa(a), sb(b);
  ASSERT_TRUE(sa.Set("qdk_a"));
  ASSERT_TRUE(sb.Set("qdk_b"));
  EXPECT_EQ(sa.Get().value_or("?"), "qdk_a");
  EXPECT_EQ(sb.Get().value_or("?"), "qdk_b");

  // Other tools find the entry by its target name, "<service>:<account>", as a generic credential
  // with the account as user name and the key as its bytes.
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(CredReadW(widen(std::string(kKeychainService) + ":" + b).c_str(), CRED_TYPE_GENERIC, 0, &cred));
  EXPECT_EQ(narrow(cred->UserName), b);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize), "qdk_b");
  CredFree(cred);

  ASSERT_TRUE(sa.Delete());
  EXPECT_EQ(sb.Get().value_or("?"), "qdk_b") << "deleting one leaves the other";
  ASSERT_TRUE(sb.Delete());
}

TEST(KeychainWindows, ASecretTooLargeForTheStoreIsAKeychainError) {
  keychainStore store(account("big"));
  auto r = store.Set(std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 'k'));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("OS 키체인을 쓸 수 없습니다: ")) << r.error().message();
  EXPECT_EQ(store.Get().value_or("?"), "") << "nothing half-stored";
}

}  // namespace
}  // namespace qc
