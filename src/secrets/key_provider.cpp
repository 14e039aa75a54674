#include "secrets/key_provider.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "rt/regular_file.hpp"
#include "rt/replace_file.hpp"

namespace secrets {
namespace {

constexpr const char* kKeychainUser = "master-key";

MasterKey random_key() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  MasterKey k;
  randombytes_buf(k.data(), k.size());
  return k;
}

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t len) {
  std::string out(sodium_base64_encoded_len(len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, len, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

rt::Result<std::string, std::string> base64_decode(std::string_view text) {
  // Say what is wrong before decoding; the codec itself only reports failure.
  std::size_t data_end = text.size();
  while (data_end > 0 && text[data_end - 1] == '=') --data_end;
  for (std::size_t i = 0; i < data_end; ++i)
    if (!is_base64_symbol(text[i])) return rt::err("invalid symbol at offset " + std::to_string(i));
  std::size_t pad = text.size() - data_end;
  if (text.size() % 4 != 0 || pad > 2 || (pad > 0 && data_end % 4 == 1) || (pad == 0 && data_end % 4 != 0))
    return rt::err(std::string("invalid padding or length"));
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return rt::err(std::string("invalid padding or trailing bits"));
  out.resize(len);
  return out;
}

rt::Result<std::optional<MasterKey>, SecretsError> KeychainKeyProvider::read_fallback(const std::filesystem::path& path) {
  // Only a regular file is read: a FIFO in its place would hold start-up for ever.
  auto opened = rt::open_regular_file(path);
  if (!opened) {
    if (opened.error().code == ENOENT) return std::optional<MasterKey>{};
    return rt::err(SecretsError::io(opened.error().text()));
  }
  const int fd = *opened;
  // One byte more than a key tells a longer file apart.
  std::uint8_t buf[33];
  std::size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return rt::err(SecretsError::io_errno(e));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != 32) {
    sodium_memzero(buf, sizeof buf);
    return rt::err(SecretsError::key("fallback key file is not 32 bytes"));
  }
  MasterKey k;
  std::copy(buf, buf + 32, k.begin());
  sodium_memzero(buf, sizeof buf);
  return std::optional<MasterKey>(k);
}

rt::Result<MasterKey, SecretsError> KeychainKeyProvider::persist_fallback(const std::filesystem::path& path,
                                                                          const MasterKey& key) {
  // Written whole to a private temporary file, flushed and then linked into place:
  // "master.key" never exists half-written, survives a power loss once this returns, and
  // linking fails if another writer won.
  auto created = rt::create_file_exclusive(path, std::as_bytes(std::span(key)), 0600);
  if (created) return key;
  if (created.error() != EEXIST) return rt::err(SecretsError::io_errno(created.error()));
  auto existing = read_fallback(path);
  if (!existing) return rt::err(std::move(existing).error());
  if (!*existing) return rt::err(SecretsError::key("fallback key file vanished"));
  return **existing;
}

rt::Result<MasterKey, SecretsError> KeychainKeyProvider::from_fallback_or_new() {
  auto file = read_fallback(fallback_);
  if (!file) return rt::err(std::move(file).error());
  if (*file) return **file;
  return persist_fallback(fallback_, random_key());
}

bool KeychainKeyProvider::vault_may_exist() const {
  struct stat st{};
  return ::lstat(vault_.c_str(), &st) == 0 || errno != ENOENT;
}

rt::Result<MasterKey, SecretsError> KeychainKeyProvider::load_or_create() {
  auto entry = client_.entry(service_, kKeychainUser);
  if (!entry) return from_fallback_or_new();

  auto text = (*entry)->get_password();
  if (text) {
    auto decoded = base64_decode(*text);
    sodium_memzero(text->data(), text->size());
    if (!decoded) return rt::err(SecretsError::key("invalid base64 in keychain: " + decoded.error()));
    if (decoded->size() != 32) {
      sodium_memzero(decoded->data(), decoded->size());
      return rt::err(SecretsError::key("keychain master key is not 32 bytes"));
    }
    MasterKey k;
    std::copy(decoded->begin(), decoded->end(), k.begin());
    sodium_memzero(decoded->data(), decoded->size());
    return k;
  }

  auto file = read_fallback(fallback_);
  if (!file) return rt::err(std::move(file).error());
  if (*file) return **file;

  if (text.error().kind == keychain::Error::Kind::NoEntry) {
    MasterKey k = random_key();
    std::string encoded = base64_encode(k.data(), k.size());
    auto stored = (*entry)->set_password(encoded);
    sodium_memzero(encoded.data(), encoded.size());
    if (stored) return k;
    return persist_fallback(fallback_, k);
  }

  // The keychain failed in some other way (unreachable, locked). A new key now would
  // orphan an existing vault, so only mint one while there is no vault to lose.
  if (!vault_may_exist()) return persist_fallback(fallback_, random_key());
  return rt::err(SecretsError::key("keychain unavailable: " + text.error().message));
}

}  // namespace secrets
