#include "keychain/secret_service.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <utility>

namespace keychain {
namespace {

struct GDelete {
  void operator()(GError* e) const { g_error_free(e); }
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
  void operator()(GList* objects) const { g_list_free_full(objects, g_object_unref); }
  void operator()(SecretService* s) const { g_object_unref(s); }
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
template <class T>
using Owned = std::unique_ptr<T, GDelete>;

constexpr const char* kLocked = "keychain entry is locked";

const SecretSchema* schema() {
  static const SecretSchema generic = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    // Only the two attributes identify an entry, so items of other programs match too.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &generic;
}

std::string describe(std::string_view what, const GError* error) {
  std::string text(what);
  if (error != nullptr && error->message != nullptr && error->message[0] != '\0') {
    text += ": ";
    text += error->message;
  }
  return text;
}

// Text is UTF-8 without NUL bytes: D-Bus strings need UTF-8, and a NUL cuts a C string short.
bool is_text(std::string_view bytes) {
  return bytes.empty() || g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

rt::Err<Error> failure(std::string message) { return rt::err(Error{Error::Kind::Failure, std::move(message)}); }

rt::Result<Owned<SecretService>, std::string> connect() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  Owned<GError> error(raw);
  if (service == nullptr) return rt::err(describe("the keychain (Secret Service) is not reachable", error.get()));
  return Owned<SecretService>(service);
}

// Locked items too: a lookup that skips them would report a locked entry as missing.
rt::Result<Owned<GList>, std::string> search(SecretService* service, GHashTable* attributes) {
  GError* raw = nullptr;
  GList* items = secret_service_search_sync(service, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &raw);
  Owned<GList> found(items);
  Owned<GError> error(raw);
  if (error) return rt::err(describe("could not search the keychain", error.get()));
  return found;
}

// The one item both reading and writing use when several match.
SecretItem* pick(GList* items) {
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (!secret_item_get_locked(item)) return item;
  }
  return items == nullptr ? nullptr : static_cast<SecretItem*>(items->data);
}

// One attempt; on a desktop the service asks the user, who may dismiss the prompt.
rt::Result<void, std::string> unlock(SecretService* service, SecretItem* item) {
  if (!secret_item_get_locked(item)) return {};
  GList objects{item, nullptr, nullptr};
  GList* raw_unlocked = nullptr;
  GError* raw = nullptr;
  const gint count = secret_service_unlock_sync(service, &objects, nullptr, &raw_unlocked, &raw);
  Owned<GList> unlocked(raw_unlocked);
  Owned<GError> error(raw);
  if (count <= 0 || unlocked == nullptr) return rt::err(describe(kLocked, error.get()));
  return {};
}

rt::Result<std::string, Error> read_text(SecretItem* item) {
  GError* raw = nullptr;
  if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
    Owned<GError> error(raw);
    if (g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return failure(kLocked);
    return failure(describe("could not read the keychain entry", error.get()));
  }
  Owned<SecretValue> value(secret_item_get_secret(item));
  if (!value) return failure("could not read the keychain entry");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // gnome-keyring drops the content type and calls every secret text/plain, so the bytes
  // themselves must be checked as well.
  if (secret_value_get_text(value.get()) == nullptr || !is_text({bytes, length}))
    return failure("keychain entry does not hold text");
  std::string text;
  // Keep the text out of the inline buffer: moving a short string copies its bytes and
  // leaves them behind in the moved-from object, which nobody wipes.
  text.reserve(std::max<std::size_t>(length, std::string().capacity() + 1));
  text.assign(bytes, length);
  return text;
}

class SecretServiceEntry : public Entry {
 public:
  SecretServiceEntry(std::string service, std::string user) : service_(std::move(service)), user_(std::move(user)) {}

  rt::Result<std::string, Error> get_password() override {
    auto service = connect();
    if (!service) return failure(std::move(service).error());
    Owned<GHashTable> attributes = this->attributes();
    auto found = search(service->get(), attributes.get());
    if (!found) return failure(std::move(found).error());
    SecretItem* item = pick(found->get());
    if (item == nullptr) return rt::err(Error{Error::Kind::NoEntry, "no keychain entry \"" + label() + "\""});
    if (auto unlocked = unlock(service->get(), item); !unlocked) return failure(std::move(unlocked).error());
    return read_text(item);
  }

  rt::Result<void, std::string> set_password(std::string_view secret) override {
    // What get_password() would refuse to read back is refused here.
    if (!is_text(secret)) return rt::err(std::string("the secret is not UTF-8 text without NUL bytes"));
    auto service = connect();
    if (!service) return rt::err(std::move(service).error());
    Owned<SecretValue> value(
        secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    Owned<GHashTable> attributes = this->attributes();
    auto found = search(service->get(), attributes.get());
    if (!found) return rt::err(std::move(found).error());
    GError* raw = nullptr;
    if (SecretItem* item = pick(found->get())) {
      // Overwrite the item get_password() reads, also one another program created with
      // more attributes: a replacing store would match only identical attributes and
      // leave that item beside the new one.
      if (auto unlocked = unlock(service->get(), item); !unlocked) return rt::err(std::move(unlocked).error());
      const gboolean stored = secret_item_set_secret_sync(item, value.get(), nullptr, &raw);
      Owned<GError> error(raw);
      if (!stored) return rt::err(describe("could not store the keychain entry", error.get()));
      return {};
    }
    const std::string label = this->label();
    const gboolean stored = secret_service_store_sync(service->get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value.get(), nullptr, &raw);
    Owned<GError> error(raw);
    if (!stored) return rt::err(describe("could not store the keychain entry", error.get()));
    return {};
  }

 private:
  std::string label() const { return user_ + " for " + service_; }

  // Borrows the names; the table must not outlive this entry.
  Owned<GHashTable> attributes() const {
    Owned<GHashTable> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(user_.c_str()));
    return table;
  }

  std::string service_;
  std::string user_;
};

std::string unusable(std::string_view what, std::string_view name) {
  if (name.empty()) return "keychain " + std::string(what) + " name is empty";
  if (!is_text(name))
    return "keychain " + std::string(what) + " name holds a NUL byte or invalid UTF-8";
  return {};
}

}  // namespace

rt::Result<std::unique_ptr<Entry>, std::string> SecretServiceClient::entry(std::string_view service,
                                                                           std::string_view user) {
  for (auto [what, name] : {std::pair{"service", service}, std::pair{"user", user}}) {
    if (std::string problem = unusable(what, name); !problem.empty()) return rt::err(std::move(problem));
  }
  return std::unique_ptr<Entry>(std::make_unique<SecretServiceEntry>(std::string(service), std::string(user)));
}

}  // namespace keychain
