// The master key provider against the real desktop keyring (each test in a fresh one).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "keychain/secret_service.hpp"
#include "secrets/key_provider.hpp"
#include "support/temp_dir.hpp"

namespace {

using secrets::KeychainKeyProvider;
using testing_support::TempDir;
using testing_support::write_text;
namespace fs = std::filesystem;

constexpr const char* kService = "vir.erarurud.eza";

void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "");
  GList objects{collection, nullptr, nullptr};
  GList* locked = nullptr;
  gint n = secret_service_lock_sync(service, &objects, nullptr, &locked, &error);
  g_list_free_full(locked, g_object_unref);
  g_object_unref(collection);
  g_object_unref(service);
  if (error) g_error_free(error);
  ASSERT_EQ(n, 1);
}

class KeyringMasterKey : public ::testing::Test {
 protected:
  KeychainKeyProvider provider() { return KeychainKeyProvider(kService, dir / "master.key", dir / "secrets.enc", client); }
  TempDir dir;
  keychain::SecretServiceClient client;
};

TEST_F(KeyringMasterKey, FirstStartStoresTheKeyAndTheNextReadsItBack) {
  auto first = provider().load_or_create();
  ASSERT_TRUE(first.ok()) << first.error().display();
  auto entry = client.entry(kService, "master-key");
  ASSERT_TRUE(entry.ok());
  auto text = (*entry)->get_password();
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(text->size(), 44u);
  EXPECT_EQ(text->back(), '=');
  EXPECT_FALSE(fs::exists(dir / "master.key"));

  auto second = provider().load_or_create();
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_TRUE(*second == *first);
}

TEST_F(KeyringMasterKey, ALockedEntryIsNeverTakenForAMissingOne) {
  auto first = provider().load_or_create();
  ASSERT_TRUE(first.ok()) << first.error().display();
  write_text(dir / "secrets.enc", std::string(64, 'v'));  // a vault the key protects
  lock_default_collection();

  auto locked = provider().load_or_create();
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().display().rfind("key: keychain unavailable: keychain entry is locked", 0), 0u)
      << locked.error().display();
  EXPECT_FALSE(fs::exists(dir / "master.key"));
}

TEST_F(KeyringMasterKey, ALockedKeyringWithoutAVaultFallsBackToAKeyFile) {
  ASSERT_TRUE(provider().load_or_create().ok());
  lock_default_collection();
  auto k = provider().load_or_create();
  ASSERT_TRUE(k.ok()) << k.error().display();
  EXPECT_TRUE(fs::exists(dir / "master.key"));
}

TEST(UnreachableKeyringTest, WithAVaultStopsWithTheKeychainText) {
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        TempDir dir;
        write_text(dir / "secrets.enc", std::string(64, 'v'));
        keychain::SecretServiceClient client;
        KeychainKeyProvider p(kService, dir / "master.key", dir / "secrets.enc", client);
        auto k = p.load_or_create();
        bool ok = !k.ok() && k.error().display().rfind("key: keychain unavailable: ", 0) == 0 &&
                  !fs::exists(dir / "master.key");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(UnreachableKeyringTest, WithoutAVaultStartsWithAKeyFile) {
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        TempDir dir;
        keychain::SecretServiceClient client;
        KeychainKeyProvider p(kService, dir / "master.key", dir / "secrets.enc", client);
        auto k = p.load_or_create();
        auto again = p.load_or_create();
        bool ok = k.ok() && again.ok() && *k == *again && fs::file_size(dir / "master.key") == 32;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
