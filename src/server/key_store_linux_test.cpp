// The Secret Service store against a real keyring. Run through with_keyring.sh, which starts a
// private D-Bus session with its own unlocked GNOME Keyring; outside one it skips, so that it
// never writes to a user's own keyring.

#include <gtest/gtest.h>

#include <cstdlib>

#include "server/device_key.h"
#include "server/key_store.h"

namespace qc {
namespace {

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QC_PRIVATE_KEYRING") == nullptr) GTEST_SKIP() << "needs with_keyring.sh";
  }
};

TEST_F(KeychainTest, SetGetReplaceDelete) {
  keychainStore store(keychainUser("https://quillmaren.example"));
  auto empty = store.Get();
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, "");  // a missing entry is no error

  ASSERT_TRUE(store.Set("qdk_first"));
  EXPECT_EQ(store.Get().value_or("?"), "qdk_first");
  ASSERT_TRUE(store.Set("qdk_second"));  // replaces, does not add a second entry
  EXPECT_EQ(store.Get().value_or("?"), "qdk_second");

  ASSERT_TRUE(store.Delete());
  EXPECT_EQ(store.Get().value_or("?"), "");
  EXPECT_TRUE(store.Delete());  // already gone counts as deleted
}

TEST_F(KeychainTest, AccountsWithAndWithoutPortAreSeparateEntries) {
  keychainStore plain(keychainUser("http://127.0.0.1"));
  keychainStore withPort(keychainUser("http://127.0.0.1:8787"));
  ASSERT_TRUE(plain.Set("qdk_plain"));
  ASSERT_TRUE(withPort.Set("qdk_port"));
  EXPECT_EQ(plain.Get().value_or("?"), "qdk_plain");
  EXPECT_EQ(withPort.Get().value_or("?"), "qdk_port");
  ASSERT_TRUE(withPort.Delete());
  EXPECT_EQ(plain.Get().value_or("?"), "qdk_plain");
  EXPECT_EQ(withPort.Get().value_or("?"), "");
  ASSERT_TRUE(plain.Delete());
}

TEST(KeychainFailure, NoSecretServiceIsAKeychainError) {
  // Run by CTest on its own with a bus address where nothing listens (the session bus, once
  // connected, is kept for the life of the process).
  if (std::getenv("QC_NO_SECRET_SERVICE") == nullptr)
    GTEST_SKIP() << "needs a bus address where nothing listens";
  keychainStore store("127.0.0.1:8787");
  auto got = store.Get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("OS 키체인을 쓸 수 없습니다: ")) << got.error().message();
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_TRUE(isKind(got.error(), keyStoreError));
  // No bus at all is a broken session, not a missing store: nothing is issued then.
  EXPECT_FALSE(is(got.error(), errStoreMissing));
  EXPECT_FALSE(store.Set("qdk_x"));
  EXPECT_FALSE(store.Delete());
}

TEST(KeychainMissing, NoSecretServiceOnTheBusIsAMissingStore) {
  if (std::getenv("QC_NO_SECRET_SERVICE_ON_BUS") == nullptr)
    GTEST_SKIP() << "needs a session bus on which nothing provides the Secret Service";
  keychainStore store("127.0.0.1:8787");
  auto got = store.Get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), errStoreMissing)) << got.error().message();
  EXPECT_TRUE(
      got.error().message().starts_with("OS 키체인을 쓸 수 없습니다: The name org.freedesktop.secrets"))
      << got.error().message();
  auto set = store.Set("qdk_x");
  ASSERT_FALSE(set);
  EXPECT_TRUE(is(set.error(), errStoreMissing)) << set.error().message();
}

}  // namespace
}  // namespace qc
