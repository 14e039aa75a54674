#include "secrets/secrets_store.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "jsonio/parser.hpp"
#include "rt/clock.hpp"
#include "rt/regular_file.hpp"
#include "rt/replace_file.hpp"

namespace secrets {
namespace {

constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(kNonceBytes == 24 && kTagBytes == 16);

void ensure_sodium() {
  // Idempotent and thread-safe; fails only when no random source can be opened.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

// Bytes that may hold secrets are wiped when they go.
struct WipedBytes {
  std::vector<std::uint8_t> bytes;
  ~WipedBytes() {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  }
};

struct WipedText {
  std::string text;
  ~WipedText() {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
  }
};

// Reads the whole file, or why it cannot be read. Only a regular file is read: a FIFO in
// its place would hold every command that reads the vault for ever.
rt::Result<void, rt::OpenFailure> read_all(const std::filesystem::path& path, WipedBytes& out) {
  char buf[8192];
  auto whole = rt::read_regular_file(path, buf, [&out](std::string_view piece) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
    out.bytes.insert(out.bytes.end(), bytes, bytes + piece.size());
  });
  sodium_memzero(buf, sizeof buf);
  return whole;
}

std::filesystem::path with_extension(const std::filesystem::path& p, const std::string& ext) {
  std::filesystem::path out = p;
  out.replace_extension(ext);
  return out;
}

// Moves `from` to `to` unless something is already there.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without no-replace renames: check, then move.
  struct stat st{};
  if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

SecretsStore::SecretsStore(std::filesystem::path path, const MasterKey& key) : path_(std::move(path)), key_(key) {
  ensure_sodium();
}

SecretsStore::SecretsStore(SecretsStore&& other) noexcept : path_(std::move(other.path_)), key_(other.key_) {
  sodium_memzero(other.key_.data(), other.key_.size());
}

SecretsStore::~SecretsStore() { sodium_memzero(key_.data(), key_.size()); }

std::filesystem::path SecretsStore::temp_path() const { return with_extension(path_, ".enc.tmp"); }
std::filesystem::path SecretsStore::backup_path() const { return with_extension(path_, ".enc.bak"); }

rt::Result<SecretMap, SecretsError> SecretsStore::load_map() {
  WipedBytes file;
  if (auto r = read_all(path_, file); !r) {
    if (r.error().code == ENOENT) return SecretMap{};
    // Not a file at all: set aside like any other vault that cannot be read.
    if (r.error().code == 0) {
      quarantine();
      return SecretMap{};
    }
    return rt::err(SecretsError::io_errno(r.error().code));
  }
  if (file.bytes.size() < kNonceBytes) {
    quarantine();  // "file shorter than nonce"
    return SecretMap{};
  }
  const std::uint8_t* nonce = file.bytes.data();
  const std::uint8_t* sealed = file.bytes.data() + kNonceBytes;
  std::size_t sealed_len = file.bytes.size() - kNonceBytes;
  if (sealed_len < kTagBytes) {
    quarantine();  // "decrypt failed": not even a tag
    return SecretMap{};
  }
  WipedText plain;
  plain.text.resize(sealed_len - kTagBytes);
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.text.data()), &plain_len,
                                                 nullptr, sealed, sealed_len, nullptr, 0, nonce, key_.data()) != 0) {
    quarantine();  // "decrypt failed": wrong key or damaged file
    return SecretMap{};
  }
  plain.text.resize(plain_len);
  auto doc = jsonio::parse(plain.text);
  SecretMap map;
  if (!doc || !read(*doc, map)) {
    quarantine();
    return SecretMap{};
  }
  return map;
}

void SecretsStore::quarantine() {
  std::filesystem::path target = backup_path();
  bool moved = rename_no_replace(path_, target);
  // An earlier set-aside copy is never overwritten: this one gets a name of its own, so
  // neither copy is lost and the next write cannot replace the unreadable file unseen.
  for (int attempt = 0; !moved && attempt < 100 && ::access(path_.c_str(), F_OK) == 0; ++attempt) {
    // Appended piece by piece: g++ 12 takes `"text" + std::string` for an overlapping copy.
    std::string suffix = ".enc.bak.";
    suffix += std::to_string(rt::unix_millis());
    if (attempt) {
      suffix += '-';
      suffix += std::to_string(attempt);
    }
    std::filesystem::path unique = with_extension(path_, suffix);
    if (rename_no_replace(path_, unique)) {
      target = unique;
      moved = true;
    }
  }
  std::string line = "mcp-zarvo: secrets file unreadable; quarantined to " + jsonio::debug_quote(target.string()) + "\n";
  std::fputs(line.c_str(), stderr);
}

rt::Result<void, SecretsError> SecretsStore::save_map(const SecretMap& map) {
  WipedText plain;
  plain.text = jsonio::dump_compact(to_json(map));
  WipedBytes out;
  out.bytes.resize(kNonceBytes + plain.text.size() + kTagBytes);
  randombytes_buf(out.bytes.data(), kNonceBytes);
  unsigned long long sealed_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.bytes.data() + kNonceBytes, &sealed_len,
                                                 reinterpret_cast<const unsigned char*>(plain.text.data()),
                                                 plain.text.size(), nullptr, 0, nullptr, out.bytes.data(),
                                                 key_.data()) != 0)
    return rt::err(SecretsError::crypto("encrypt failed: the cipher refused the input"));

  // Flushed, renamed and the directory flushed: a crash leaves the old vault or the new
  // one, and once this returns the new one stays.
  auto replaced = rt::replace_file(path_, temp_path(), std::as_bytes(std::span(out.bytes)), 0600);
  if (!replaced) return rt::err(SecretsError::io_errno(replaced.error()));
  return {};
}

rt::Result<std::optional<SecretBundle>, SecretsError> SecretsStore::get(std::string_view id) {
  auto map = load_map();
  if (!map) return rt::err(std::move(map).error());
  auto it = map->find(std::string(id));
  if (it == map->end()) return std::optional<SecretBundle>{};
  return std::optional<SecretBundle>(it->second);
}

rt::Result<void, SecretsError> SecretsStore::set(std::string_view id, const SecretBundle& bundle) {
  auto map = load_map();
  if (!map) return rt::err(std::move(map).error());
  (*map)[std::string(id)] = bundle;
  return save_map(*map);
}

rt::Result<void, SecretsError> SecretsStore::remove(std::string_view id) {
  auto map = load_map();
  if (!map) return rt::err(std::move(map).error());
  if (map->erase(std::string(id)) == 0) return {};
  return save_map(*map);
}

}  // namespace secrets
