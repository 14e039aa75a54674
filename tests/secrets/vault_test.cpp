#include "secrets/secrets_store.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>
#include <set>

#include "support/fifo.hpp"
#include "support/file_mode.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

namespace {

using secrets::MasterKey;
using secrets::SecretBundle;
using secrets::SecretsStore;
using testing_support::dir_entries;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;
namespace fs = std::filesystem;

MasterKey key_of(std::uint8_t fill) {
  MasterKey k;
  k.fill(fill);
  return k;
}

// Decrypts a vault file with libsodium directly, independent of the store.
std::optional<std::string> decrypt_file(const fs::path& p, const MasterKey& key) {
  std::string f = read_text(p);
  if (f.size() < 24 + 16) return std::nullopt;
  std::string plain(f.size() - 24 - 16, '\0');
  unsigned long long len = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(f.data());
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &len, nullptr,
                                                 bytes + 24, f.size() - 24, nullptr, 0, bytes, key.data()) != 0)
    return std::nullopt;
  plain.resize(len);
  return plain;
}

// Encrypts a document the way a vault file is laid out, for planting test files.
std::string encrypt_document(const std::string& doc, const MasterKey& key) {
  std::string out(24 + doc.size() + 16, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(bytes, 24);
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(bytes + 24, &len, reinterpret_cast<const unsigned char*>(doc.data()),
                                             doc.size(), nullptr, 0, nullptr, bytes, key.data());
  return out;
}

class Vault : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  TempDir dir;
  MasterKey key = key_of(7);
  SecretsStore vault{dir / "secrets.enc", key};
};

TEST_F(Vault, FileIsNonceThenCiphertextOfTheCompactDocument) {
  SecretBundle b;
  b.bearer_token = "tok";
  b.headers = {{"X-B", "2"}, {"X-A", "1"}};
  b.oauth = secrets::OAuthCreds{"cid", jsonio::json::parse(R"({"access_token":"at","expires_in":3600})")};
  ASSERT_TRUE(vault.set("srv", b).ok());
  std::string file = read_text(vault.path());
  auto plain = decrypt_file(vault.path(), key);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain,
            R"({"srv":{"bearer_token":"tok","headers":{"X-A":"1","X-B":"2"},)"
            R"("oauth":{"client_id":"cid","token_response":{"access_token":"at","expires_in":3600}}}})");
  EXPECT_EQ(file.size(), 24 + plain->size() + 16);
  EXPECT_EQ(dir_entries(dir.path()), (std::set<std::string>{"secrets.enc"}));
  auto got = vault.get("srv");
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, b);
}

TEST_F(Vault, EveryWriteUsesAFreshNonce) {
  SecretBundle b;
  b.env = {{"K", "v"}};
  ASSERT_TRUE(vault.set("s", b).ok());
  std::string first = read_text(vault.path());
  ASSERT_TRUE(vault.set("s", b).ok());
  std::string second = read_text(vault.path());
  EXPECT_NE(first.substr(0, 24), second.substr(0, 24));
  EXPECT_NE(first, second);
  write_text(dir / "first", first);
  EXPECT_EQ(decrypt_file(dir / "first", key), decrypt_file(vault.path(), key));
}

TEST_F(Vault, EmptyPartsAreLeftOutButAnEmptyTokenIsKept) {
  SecretBundle empty_token;
  empty_token.bearer_token = "";
  ASSERT_TRUE(vault.set("a", empty_token).ok());
  ASSERT_TRUE(vault.set("b", SecretBundle{}).ok());
  EXPECT_EQ(decrypt_file(vault.path(), key), R"({"a":{"bearer_token":""},"b":{}})");
  EXPECT_EQ(vault.get("a")->value().bearer_token, std::optional<std::string>(""));
}

TEST_F(Vault, MissingFileIsAnEmptyVaultAndFirstSetCreatesIt) {
  SecretsStore nested(dir / "new" / "dir" / "secrets.enc", key);
  testing::internal::CaptureStderr();
  auto got = nested.get("x");
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(*got);
  EXPECT_TRUE(nested.remove("x").ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(nested.path()));
  ASSERT_TRUE(nested.set("x", SecretBundle{}).ok());
  EXPECT_TRUE(fs::exists(nested.path()));
}

TEST_F(Vault, RemoveOfAnAbsentIdLeavesTheFileUntouched) {
  ASSERT_TRUE(vault.set("keep", SecretBundle{}).ok());
  std::string before = read_text(vault.path());
  ASSERT_TRUE(vault.remove("other").ok());
  EXPECT_EQ(read_text(vault.path()), before);
  ASSERT_TRUE(vault.remove("keep").ok());
  EXPECT_EQ(decrypt_file(vault.path(), key), "{}");
}

TEST_F(Vault, FailedWriteKeepsTheOldFileReadable) {
  SecretBundle b;
  b.bearer_token = "old";
  ASSERT_TRUE(vault.set("s", b).ok());
  fs::create_directory(vault.temp_path());
  SecretBundle n;
  n.bearer_token = "new";
  auto r = vault.set("s", n);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "io: Is a directory (os error 21)");
  EXPECT_EQ(vault.get("s")->value().bearer_token, std::optional<std::string>("old"));
}

// Once the temporary file exists, a failing step takes it along and the vault keeps its old
// content. Writes beyond one byte are refused (the file-size limit).
TEST_F(Vault, AFailedWriteTakesItsTemporaryFileAlong) {
  SecretBundle old;
  old.bearer_token = "old";
  ASSERT_TRUE(vault.set("s", old).ok());
  SecretBundle n;
  n.bearer_token = "new";
  std::optional<testing_support::FileSizeLimit> limit(std::in_place, 1);
  auto r = vault.set("s", n);
  limit.reset();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "io: File too large (os error 27)");
  EXPECT_EQ(dir_entries(dir.path()), (std::set<std::string>{"secrets.enc"}));
  EXPECT_EQ(vault.get("s")->value().bearer_token, std::optional<std::string>("old"));
}

TEST_F(Vault, AReadFaultThatIsNotBadContentChangesNothing) {
  fs::create_directory(vault.path());  // reading fails, but nothing says the content is bad
  testing::internal::CaptureStderr();
  auto got = vault.get("s");
  auto set = vault.set("s", SecretBundle{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().display(), "io: Is a directory (os error 21)");
  ASSERT_FALSE(set.ok());
  EXPECT_TRUE(fs::is_directory(vault.path()));
  EXPECT_FALSE(fs::exists(vault.backup_path()));
}

// A FIFO would hold every command that reads the vault for ever: it counts as an
// unreadable file, set aside with the usual line, and the vault goes on empty.
TEST_F(Vault, AFifoInPlaceOfTheFileIsSetAsideAtOnce) {
  testing_support::make_fifo(vault.path());
  testing::internal::CaptureStderr();
  rt::Result<std::optional<SecretBundle>, secrets::SecretsError> got = std::optional<SecretBundle>{};
  ASSERT_TRUE(testing_support::returns_promptly(vault.path(), [&] { got = vault.get("srv"); }));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_FALSE(*got);
  EXPECT_EQ(err, "mcp-zarvo: secrets file unreadable; quarantined to \"" + vault.backup_path().string() + "\"\n");
  EXPECT_TRUE(testing_support::is_fifo(vault.backup_path()));
  ASSERT_TRUE(vault.set("new", SecretBundle{}).ok());
  EXPECT_EQ(decrypt_file(vault.path(), key), R"({"new":{}})");
}

// What sits at the temporary name is never written through: the ciphertext goes into
// a new file of the vault's own, readable by the user alone whatever the umask.
TEST_F(Vault, AWriteNeverGoesThroughWhatIsPlantedAtItsTemporaryName) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& temp, const fs::path& victim)> plant;
  } cases[] = {
      {"link to a file", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }},
      {"FIFO", [](const fs::path& t, const fs::path&) { testing_support::make_fifo(t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    testing_support::Umask mask(022);
    SecretsStore v(here / "secrets.enc", key);
    write_text(here / "victim", "victim");
    c.plant(v.temp_path(), here / "victim");
    ASSERT_TRUE(testing_support::returns_promptly(v.temp_path(), [&] { ASSERT_TRUE(v.set("s", SecretBundle{}).ok()); }));
    EXPECT_EQ(read_text(here / "victim"), "victim");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(v.path())));
    EXPECT_EQ(decrypt_file(v.path(), key), R"({"s":{}})");
    EXPECT_EQ(testing_support::mode_of(v.path()), 0600u);
    EXPECT_EQ(dir_entries(here.path()), (std::set<std::string>{"secrets.enc", "victim"}));
  }
}

struct BadVault {
  const char* name;
  std::function<std::string(const MasterKey&)> content;
};

class VaultQuarantines : public Vault, public ::testing::WithParamInterface<BadVault> {};

TEST_P(VaultQuarantines, SetsTheFileAsideAndReadsEmpty) {
  std::string content = GetParam().content(key);
  write_text(vault.path(), content);
  testing::internal::CaptureStderr();
  auto got = vault.get("srv");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(*got);
  EXPECT_EQ(err, "mcp-zarvo: secrets file unreadable; quarantined to \"" + vault.backup_path().string() + "\"\n");
  EXPECT_EQ(read_text(vault.backup_path()), content);
  EXPECT_FALSE(fs::exists(vault.path()));
  // The next write starts a new vault holding only its own entry.
  ASSERT_TRUE(vault.set("new", SecretBundle{}).ok());
  EXPECT_EQ(decrypt_file(vault.path(), key), R"({"new":{}})");
}

INSTANTIATE_TEST_SUITE_P(
    Table, VaultQuarantines,
    ::testing::Values(
        BadVault{"empty", [](const MasterKey&) { return std::string(); }},
        BadVault{"one_byte", [](const MasterKey&) { return std::string(1, 'x'); }},
        BadVault{"nonce_minus_one", [](const MasterKey&) { return std::string(23, 'x'); }},
        BadVault{"nonce_only", [](const MasterKey&) { return std::string(24, 'x'); }},
        BadVault{"short_tag", [](const MasterKey&) { return std::string(24 + 15, 'x'); }},
        BadVault{"foreign_key", [](const MasterKey&) { return encrypt_document(R"({"s":{}})", key_of(9)); }},
        BadVault{"flipped_byte",
                 [](const MasterKey& k) {
                   std::string f = encrypt_document(R"({"s":{}})", k);
                   f[30] ^= 1;
                   return f;
                 }},
        BadVault{"array_document", [](const MasterKey& k) { return encrypt_document("[]", k); }},
        BadVault{"null_headers", [](const MasterKey& k) { return encrypt_document(R"({"s":{"headers":null}})", k); }},
        BadVault{"oauth_without_response",
                 [](const MasterKey& k) { return encrypt_document(R"({"s":{"oauth":{"client_id":"c"}}})", k); }},
        BadVault{"trailing_text", [](const MasterKey& k) { return encrypt_document("{} {}", k); }},
        BadVault{"duplicate_field",
                 [](const MasterKey& k) { return encrypt_document(R"({"s":{"env":{},"env":{}}})", k); }},
        BadVault{"not_utf8", [](const MasterKey& k) { return encrypt_document("{\"s\":{\"bearer_token\":\"\xff\"}}", k); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Vault, ASecondBadFileGetsANameOfItsOwn) {
  write_text(vault.path(), "first bad file");
  testing::internal::CaptureStderr();
  (void)vault.get("s");
  testing::internal::GetCapturedStderr();

  write_text(vault.path(), "second bad file");
  testing::internal::CaptureStderr();
  auto got = vault.get("s");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(*got);
  EXPECT_EQ(read_text(vault.backup_path()), "first bad file");
  EXPECT_FALSE(fs::exists(vault.path()));

  std::smatch m;
  static const std::regex line("mcp-zarvo: secrets file unreadable; quarantined to \"(.*)\"\n");
  ASSERT_TRUE(std::regex_match(err, m, line)) << err;
  fs::path second = m[1].str();
  EXPECT_NE(second, vault.backup_path());
  EXPECT_EQ(second.parent_path(), dir.path());
  EXPECT_EQ(second.filename().string().rfind("secrets.enc.bak.", 0), 0u) << second;
  EXPECT_EQ(read_text(second), "second bad file");
}

TEST_F(Vault, MovingTheHandleKeepsItWorking) {
  ASSERT_TRUE(vault.set("s", SecretBundle{}).ok());
  SecretsStore moved(std::move(vault));
  auto got = moved.get("s");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(*got);
}

}  // namespace
