#include "secrets/key_provider.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace {

using secrets::KeychainKeyProvider;
using secrets::MasterKey;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;
namespace fs = std::filesystem;

// A keychain whose answers each test sets: the rows a real keychain cannot produce on
// demand (a store that is refused, a malformed stored text, an unusable entry name).
class FakeKeychain : public keychain::Client {
 public:
  std::optional<std::string> stored;     // the entry's text, if any
  std::optional<std::string> failure;    // every read fails with this text
  bool refuse_store = false;
  bool refuse_entry = false;
  int reads = 0;

  rt::Result<std::unique_ptr<keychain::Entry>, std::string> entry(std::string_view service,
                                                                  std::string_view user) override {
    if (refuse_entry) return rt::err(std::string("bad entry name"));
    EXPECT_EQ(service, "vir.erarurud.eza");
    EXPECT_EQ(user, "master-key");
    return std::unique_ptr<keychain::Entry>(new FakeEntry(*this));
  }

 private:
  struct FakeEntry : keychain::Entry {
    explicit FakeEntry(FakeKeychain& k) : k(k) {}
    rt::Result<std::string, keychain::Error> get_password() override {
      ++k.reads;
      if (k.failure) return rt::err(keychain::Error{keychain::Error::Kind::Failure, *k.failure});
      if (!k.stored) return rt::err(keychain::Error{keychain::Error::Kind::NoEntry, "no entry"});
      return *k.stored;
    }
    rt::Result<void, std::string> set_password(std::string_view s) override {
      if (k.refuse_store) return rt::err(std::string("store refused"));
      k.stored = std::string(s);
      return {};
    }
    FakeKeychain& k;
  };
};

std::string bytes_of(const MasterKey& k) { return std::string(k.begin(), k.end()); }

MasterKey key_of(std::uint8_t fill) {
  MasterKey k;
  k.fill(fill);
  return k;
}

class MasterKeyChoice : public ::testing::Test {
 protected:
  fs::path key_file() const { return dir / "master.key"; }
  fs::path vault_file() const { return dir / "secrets.enc"; }
  KeychainKeyProvider provider() { return KeychainKeyProvider("vir.erarurud.eza", key_file(), vault_file(), fake); }
  std::string keychain_text_of(std::uint8_t fill) {
    MasterKey k = key_of(fill);
    return secrets::base64_encode(k.data(), k.size());
  }
  TempDir dir;
  FakeKeychain fake;
};

TEST_F(MasterKeyChoice, KeychainKeyWinsOverAKeyFile) {
  fake.stored = keychain_text_of(1);
  write_text(key_file(), std::string(32, '\2'));
  auto k = provider().load_or_create();
  ASSERT_TRUE(k.ok()) << k.error().display();
  EXPECT_EQ(*k, key_of(1));
}

TEST_F(MasterKeyChoice, NoEntryUsesTheKeyFileWithoutCopyingIt) {
  write_text(key_file(), std::string(32, '\3'));
  auto k = provider().load_or_create();
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(*k, key_of(3));
  EXPECT_FALSE(fake.stored);
}

TEST_F(MasterKeyChoice, NoEntryAndNoFileStoresANewKeyInTheKeychain) {
  auto k = provider().load_or_create();
  ASSERT_TRUE(k.ok());
  ASSERT_TRUE(fake.stored);
  EXPECT_EQ(fake.stored->size(), 44u);
  auto decoded = secrets::base64_decode(*fake.stored);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, bytes_of(*k));
  EXPECT_FALSE(fs::exists(key_file()));
  // The next start reads the same key back.
  auto again = provider().load_or_create();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *k);
}

TEST_F(MasterKeyChoice, RefusedStoreFallsBackToAPrivateKeyFile) {
  fake.refuse_store = true;
  auto k = provider().load_or_create();
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(read_text(key_file()), bytes_of(*k));
  struct stat st{};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MasterKeyChoice, UnusableEntryNameUsesOrCreatesTheKeyFile) {
  fake.refuse_entry = true;
  auto created = provider().load_or_create();
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(read_text(key_file()), bytes_of(*created));
  auto again = provider().load_or_create();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *created);
}

TEST_F(MasterKeyChoice, FailingKeychainUsesAKeyFile) {
  fake.failure = "locked";
  write_text(key_file(), std::string(32, '\4'));
  auto k = provider().load_or_create();
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(*k, key_of(4));
}

TEST_F(MasterKeyChoice, FailingKeychainWithAVaultAndNoFileRefusesToMintAKey) {
  fake.failure = "Cannot autolaunch D-Bus without X11 $DISPLAY";
  write_text(vault_file(), std::string(60, 'v'));
  auto k = provider().load_or_create();
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error().display(), "key: keychain unavailable: Cannot autolaunch D-Bus without X11 $DISPLAY");
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(MasterKeyChoice, FailingKeychainWithoutAVaultCreatesAKeyFile) {
  fake.failure = "unreachable";
  auto k = provider().load_or_create();
  ASSERT_TRUE(k.ok()) << k.error().display();
  EXPECT_EQ(read_text(key_file()), bytes_of(*k));
  EXPECT_FALSE(fake.stored);
}

TEST_F(MasterKeyChoice, Errors) {
  struct Case {
    const char* name;
    std::optional<std::string> keychain;
    std::optional<std::string> file;
    bool keychain_fails;
    std::string display;
  };
  std::string sixteen_bytes = [] {
    MasterKey k = key_of(5);
    return secrets::base64_encode(k.data(), 16);
  }();
  std::string unpadded = keychain_text_of(5);
  unpadded.pop_back();
  std::string bad_symbol = keychain_text_of(5);
  bad_symbol[3] = '-';
  for (const Case& c : {
           Case{"unpadded", unpadded, std::nullopt, false, "key: invalid base64 in keychain: invalid padding or length"},
           Case{"symbol", bad_symbol, std::nullopt, false, "key: invalid base64 in keychain: invalid symbol at offset 3"},
           Case{"short key", sixteen_bytes, std::nullopt, false, "key: keychain master key is not 32 bytes"},
           Case{"file 31", std::nullopt, std::string(31, 'k'), false, "key: fallback key file is not 32 bytes"},
           Case{"file 33", std::nullopt, std::string(33, 'k'), false, "key: fallback key file is not 32 bytes"},
           Case{"file 0", std::nullopt, std::string(), true, "key: fallback key file is not 32 bytes"},
       }) {
    TempDir d;
    FakeKeychain k;
    k.stored = c.keychain;
    if (c.keychain_fails) k.failure = "down";
    if (c.file) write_text(d / "master.key", *c.file);
    KeychainKeyProvider p("vir.erarurud.eza", d / "master.key", d / "secrets.enc", k);
    auto r = p.load_or_create();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().display(), c.display) << c.name;
  }
}

TEST_F(MasterKeyChoice, UnreadableKeyFileIsAnIoError) {
  fake.failure = "down";
  fs::create_directory(key_file());
  auto k = provider().load_or_create();
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(k.error().display(), "io: Is a directory (os error 21)");
}

// A FIFO at the key file's name would hold start-up in open() for ever; it is an
// unreadable key file, whichever way the keychain answers.
TEST_F(MasterKeyChoice, AFifoInPlaceOfTheKeyFileIsAnIoErrorAtOnce) {
  struct Case {
    const char* name;
    std::optional<std::string> failure;  // nothing: the keychain has no entry
  } cases[] = {{"no entry", std::nullopt}, {"keychain down", std::string("down")}};
  testing_support::make_fifo(key_file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.failure = c.failure;
    rt::Result<MasterKey, secrets::SecretsError> k = MasterKey{};
    ASSERT_TRUE(testing_support::returns_promptly(key_file(), [&] { k = provider().load_or_create(); }));
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.error().display(), "io: not a regular file");
    EXPECT_TRUE(testing_support::is_fifo(key_file()));
  }
}

TEST(PersistFallback, AnExistingFileWins) {
  TempDir dir;
  write_text(dir / "master.key", std::string(32, '\x11'));
  auto k = KeychainKeyProvider::persist_fallback(dir / "master.key", key_of(0x22));
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(*k, key_of(0x11));
  EXPECT_EQ(read_text(dir / "master.key"), std::string(32, '\x11'));
}

TEST(PersistFallback, ConcurrentProcessesAgreeOnOneKey) {
  TempDir dir;
  fs::path path = dir / "keys" / "master.key";
  constexpr int kProcesses = 8;
  int fds[kProcesses][2];
  pid_t pids[kProcesses];
  for (int i = 0; i < kProcesses; ++i) {
    ASSERT_EQ(::pipe(fds[i]), 0);
    pids[i] = ::fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      ::close(fds[i][0]);
      auto k = KeychainKeyProvider::persist_fallback(path, key_of(static_cast<std::uint8_t>(i + 1)));
      if (!k) ::_exit(2);
      ssize_t n = ::write(fds[i][1], k->data(), k->size());
      ::_exit(n == 32 ? 0 : 3);
    }
    ::close(fds[i][1]);
  }
  std::string file_key;
  std::vector<std::string> results;
  for (int i = 0; i < kProcesses; ++i) {
    int status = 0;
    ASSERT_EQ(::waitpid(pids[i], &status, 0), pids[i]);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    char buf[32];
    ASSERT_EQ(::read(fds[i][0], buf, sizeof buf), 32);
    ::close(fds[i][0]);
    results.emplace_back(buf, 32);
  }
  file_key = read_text(path);
  ASSERT_EQ(file_key.size(), 32u);
  for (const auto& r : results) EXPECT_EQ(r, file_key);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(Base64, StrictRoundTrip) {
  MasterKey k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 37);
  std::string text = secrets::base64_encode(k.data(), k.size());
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.back(), '=');
  auto back = secrets::base64_decode(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, bytes_of(k));
  EXPECT_FALSE(secrets::base64_decode(text + "\n").ok());
  EXPECT_FALSE(secrets::base64_decode(" " + text).ok());
  EXPECT_FALSE(secrets::base64_decode(text.substr(0, 43) + "==").ok());
}

}  // namespace
