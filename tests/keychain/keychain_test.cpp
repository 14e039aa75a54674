// Runs against a real gnome-keyring: ctest starts every test inside with-keyring, which
// gives it a private session bus and a new, unlocked login keyring. The tests rely on that
// fresh keyring (one of them locks it), so they are not meant to share one.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "keychain/secret_service.hpp"

namespace {

using namespace std::string_literals;
using keychain::Error;
using keychain::SecretServiceClient;

// One deleter for all the C types used here, chosen by overload. The GList version also drops a
// reference on each element, so it fits only lists that own their objects. unique_ptr does not
// call a deleter on null, so none of these has to handle it.
struct GDelete {
  void operator()(GError* e) const { g_error_free(e); }
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
  void operator()(GList* objects) const { g_list_free_full(objects, g_object_unref); }
  void operator()(SecretService* s) const { g_object_unref(s); }
  void operator()(SecretCollection* c) const { g_object_unref(c); }
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
template <class T>
using Owned = std::unique_ptr<T, GDelete>;

// Takes null too, so it can be used in a failure message whether or not the library set an error.
std::string message_of(const GError* error) { return error != nullptr ? error->message : "no error reported"; }

using Attributes = std::map<std::string, std::string>;

// Borrows the strings: `attributes` must outlive the table.
Owned<GHashTable> table_of(const Attributes& attributes) {
  // Made without destroy functions, so freeing the table leaves keys and values alone; they still
  // belong to the map.
  Owned<GHashTable> table(g_hash_table_new(g_str_hash, g_str_equal));
  // The names must bind by reference: the table stores the pointers, and those of a copied pair
  // would dangle after each round.
  for (const auto& [name, value] : attributes)
    g_hash_table_insert(table.get(), const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
  return table;
}

// client_ is the code under test. service_ speaks to the same keyring through libsecret directly,
// so a test can store, count or lock items without relying on the client it is checking.
class KeychainTest : public testing::Test {
 protected:
  void SetUp() override {
    GError* raw = nullptr;
    // The C call needs a plain GError* to fill, and the result is wrapped right after it so that
    // every way out frees it. The same pattern is used in the helpers below.
    service_.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    Owned<GError> error(raw);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use service_
    // without checking it.
    ASSERT_TRUE(service_) << "no keyring (run under with-keyring): " << message_of(error.get());
  }

  // Throws because ASSERT macros need a function returning void; GoogleTest reports the exception
  // as a failure of the running test.
  std::unique_ptr<keychain::Entry> open(std::string_view service, std::string_view user) {
    auto entry = client_.entry(service, user);
    if (!entry) throw std::runtime_error("entry() failed: " + entry.error());
    return std::move(entry).value();
  }

  // Stores an item the way another program would, behind the client's back.
  void plant(const Attributes& attributes, std::string_view bytes, const char* content_type) {
    // The length is passed explicitly, so bytes after an embedded NUL are stored as well.
    Owned<SecretValue> value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), content_type));
    Owned<GHashTable> table = table_of(attributes);
    GError* raw = nullptr;
    // With a null schema the attributes are stored as given, which lets a test set an xdg:schema
    // of its own.
    const gboolean stored = secret_service_store_sync(service_.get(), nullptr, table.get(),
                                                      SECRET_COLLECTION_DEFAULT, "planted by the test", value.get(),
                                                      nullptr, &raw);
    Owned<GError> error(raw);
    // This leaves only plant, not the test that called it, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(stored) << message_of(error.get());
  }

  // Items with these two attributes, whoever stored them and whether locked or not.
  guint count(const std::string& service, const std::string& user) {
    const Attributes attributes = {{"service", service}, {"username", user}};
    Owned<GHashTable> table = table_of(attributes);
    GError* raw = nullptr;
    // SECRET_SEARCH_ALL asks for all matches instead of just one. No flag asks for unlocking, so
    // locked items are counted as they are. Items with further attributes match as well.
    Owned<GList> items(
        secret_service_search_sync(service_.get(), nullptr, table.get(), SECRET_SEARCH_ALL, nullptr, &raw));
    Owned<GError> error(raw);
    // An empty list is a null pointer in GLib, so only the error tells a failed search from one
    // that found nothing.
    EXPECT_FALSE(error) << message_of(error.get());
    return g_list_length(items.get());
  }

  void lock_default_collection() {
    GError* raw = nullptr;
    Owned<SecretCollection> collection(secret_collection_for_alias_sync(
        service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    Owned<GError> error(raw);
    ASSERT_TRUE(collection) << message_of(error.get());
    // A list of one node on the stack that borrows the collection. It must not go into an
    // Owned<GList>, which would free the node and drop a reference it does not own.
    GList objects{collection.get(), nullptr, nullptr};
    GList* raw_locked = nullptr;
    // `raw` can be used again because it is still null after the success checked above; GLib
    // expects an error pointer to be null on entry.
    const gint locked = secret_service_lock_sync(service_.get(), &objects, nullptr, &raw_locked, &raw);
    Owned<GList> locked_objects(raw_locked);
    error.reset(raw);
    // The call returns how many objects were locked, so 1 means that the collection really is
    // locked.
    ASSERT_EQ(locked, 1) << message_of(error.get());
  }

  SecretServiceClient client_;
  Owned<SecretService> service_;
};

// The test texts are not secret, so failures may show them.
void expect_text(keychain::Entry& entry, const std::string& expected) {
  auto got = entry.get_password();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, expected);
}

// Checks the kind and a part of the message, such as the user's name, so that an error with no
// hint of its cause does not pass.
void expect_error(keychain::Entry& entry, Error::Kind kind, std::string_view mentions) {
  auto got = entry.get_password();
  ASSERT_FALSE(got) << "read " << got->size() << " bytes";
  EXPECT_EQ(got.error().kind, kind) << got.error().message;
  EXPECT_NE(got.error().message.find(mentions), std::string::npos) << got.error().message;
}

// An empty password must come back as an empty text and not as NoEntry, and white space must not
// be trimmed.
TEST_F(KeychainTest, ReadsBackWhatWasStored) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "correct horse battery staple"},
      {"empty", ""},
      {"one character", "k"},
      {"non-ASCII", "p\xC3\xA4sswort \xE2\x9C\x93 \xE9\x8D\xB5"},
      {"whitespace kept", "  padded\n\tlines \n"},
      {"long", std::string(10000, 'x') + "end"},
  };
  for (const auto& [user, text] : cases) {
    SCOPED_TRACE(user);
    auto entry = open("zarvo-test", user);
    auto stored = entry->set_password(text);
    ASSERT_TRUE(stored) << stored.error();
    expect_text(*entry, text);
    // Each case has a user of its own, so one item per name shows that storing made exactly one.
    EXPECT_EQ(count("zarvo-test", user), 1u);
  }
}

TEST_F(KeychainTest, MissingEntryIsNoEntry) {
  // The entry is a temporary that lives until the end of the whole statement, so the reference
  // passed on stays valid during the call.
  expect_error(*open("zarvo-test", "alice"), Error::Kind::NoEntry, "alice");
}

TEST_F(KeychainTest, SecondStoreReplacesTheFirst) {
  auto entry = open("zarvo-test", "alice");
  ASSERT_TRUE(entry->set_password("first value"));
  ASSERT_TRUE(entry->set_password("second value"));
  expect_text(*entry, "second value");
  // Reading alone could not tell a replaced item from a second one stored beside it; the count
  // does.
  EXPECT_EQ(count("zarvo-test", "alice"), 1u);
  // A new handle for the same names sees the same item.
  expect_text(*open("zarvo-test", "alice"), "second value");
}

TEST_F(KeychainTest, EntriesOfOtherNamesAreKeptApart) {
  // Names that differ only slightly, in either attribute.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"zarvo-test", "alice"}, {"zarvo-test", "bob"},   {"zarvo-other", "alice"},
      {"zarvo-test", "alic"},  {"zarvo-test", "Alice"}, {"zarvo-test2", "alice"},
  };
  // All entries are stored before any is read, so a store that overwrote a similar name would
  // show. Each secret spells out its own names, which makes a mix-up visible in the failure.
  for (const auto& [service, user] : names) {
    auto stored = open(service, user)->set_password(service + "/" + user);
    ASSERT_TRUE(stored) << stored.error();
  }
  for (const auto& [service, user] : names) {
    SCOPED_TRACE(service + "/" + user);
    expect_text(*open(service, user), service + "/" + user);
    EXPECT_EQ(count(service, user), 1u);
  }
  expect_error(*open("zarvo-test", "carol"), Error::Kind::NoEntry, "carol");
  expect_error(*open("zarvo-unknown", "alice"), Error::Kind::NoEntry, "zarvo-unknown");
}

TEST_F(KeychainTest, FindsAndUpdatesAnItemOfAnotherProgram) {
  // Another schema and one more attribute: still the entry for these two names.
  ASSERT_NO_FATAL_FAILURE(plant({{"service", "zarvo-test"},
                                 {"username", "alice"},
                                 {"target", "default"},
                                 {"xdg:schema", "org.example.OtherProgram"}},
                                "planted value", "text/plain"));
  auto entry = open("zarvo-test", "alice");
  expect_text(*entry, "planted value");

  auto stored = entry->set_password("updated value");
  ASSERT_TRUE(stored) << stored.error();
  expect_text(*entry, "updated value");
  // The planted item also matches these two attributes, so a count of 1 means it was updated in
  // place; a new item beside it would give 2.
  EXPECT_EQ(count("zarvo-test", "alice"), 1u);
}

TEST_F(KeychainTest, LockedEntryIsFailureNotNoEntry) {
  auto entry = open("zarvo-test", "alice");
  // Has to come before the lock, since storing needs an unlocked keyring. The same handle is used
  // again after it.
  ASSERT_TRUE(entry->set_password("stored before locking"));
  ASSERT_NO_FATAL_FAILURE(lock_default_collection());

  // No display here: the unlock prompt cannot be shown, so the unlock fails.
  expect_error(*entry, Error::Kind::Failure, "locked");
  auto stored = entry->set_password("not stored");
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().find("locked"), std::string::npos) << stored.error();
  // The item can still be found while locked, which is how the client can report it as locked
  // instead of absent.
  EXPECT_EQ(count("zarvo-test", "alice"), 1u);

  // The keyring still answers for what it does not hold.
  expect_error(*open("zarvo-test", "bob"), Error::Kind::NoEntry, "bob");
  // Creating a new item needs the unlocked collection just as updating one does, so this fails too
  // and leaves nothing behind.
  auto created = open("zarvo-test", "bob")->set_password("not stored");
  ASSERT_FALSE(created);
  EXPECT_FALSE(created.error().empty());
  EXPECT_EQ(count("zarvo-test", "bob"), 0u);
}

TEST_F(KeychainTest, SecretThatIsNotTextIsFailure) {
  // Stored by another program as bytes; gnome-keyring hands every secret back as text/plain.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"binary", "\xFF\xFE\x00\x01\x80"s},
      {"invalid UTF-8", "caf\xC3("s},
      {"embedded NUL", "key\0tail"s},
  };
  // The s suffix keeps the bytes after a NUL, so "key\0tail" is eight bytes long. In "caf\xC3("
  // the C3 announces a second byte that "(" cannot be, so the text is not UTF-8.
  for (const auto& [user, bytes] : cases) {
    SCOPED_TRACE(user);
    ASSERT_NO_FATAL_FAILURE(
        plant({{"service", "zarvo-test"}, {"username", user}}, bytes, "application/octet-stream"));
    // The planted content type does not survive, so the client has to tell from the bytes
    // themselves that this is not text.
    expect_error(*open("zarvo-test", user), Error::Kind::Failure, "text");
  }
}

TEST_F(KeychainTest, RefusesToStoreWhatItCouldNotReadBack) {
  for (const std::string& secret : {"\xFF\xFE"s, "caf\xC3("s, "key\0tail"s}) {
    auto entry = open("zarvo-test", "alice");
    auto stored = entry->set_password(secret);
    ASSERT_FALSE(stored);
    EXPECT_FALSE(stored.error().empty());
    // The refusal must leave no item at all. The rounds share one user, so anything left by an
    // earlier round would show here as well.
    EXPECT_EQ(count("zarvo-test", "alice"), 0u);
  }
}

// Needs neither the fixture nor the keyring: names are checked when the handle is made.
TEST(SecretServiceClientTest, EntryRefusesUnusableNames) {
  const std::vector<std::pair<std::string, std::string>> unusable = {
      {"", "alice"}, {"zarvo-test", ""}, {"", ""}, {"zarvo\0test"s, "alice"}, {"zarvo-test", "al\xFFice"},
  };
  SecretServiceClient client;
  for (const auto& [service, user] : unusable) {
    // PrintToString escapes NUL and invalid bytes, which keeps the trace readable for these names.
    SCOPED_TRACE(testing::PrintToString(service) + " / " + testing::PrintToString(user));
    auto entry = client.entry(service, user);
    ASSERT_FALSE(entry);
    EXPECT_FALSE(entry.error().empty());
  }
  // A usable pair must still pass, or a client that refused everything would satisfy the loop
  // above.
  EXPECT_TRUE(client.entry("zarvo-test", "alice"));
}

// Runs in a child of its own: the bus address is read once per process.
[[noreturn]] void probe_unreachable_keychain() {
  // Set before the client exists; the last argument replaces the address that with-keyring
  // provided.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  SecretServiceClient client;
  auto entry = client.entry("zarvo-test", "alice");  // touches no bus, so it still works
  if (!entry) {
    std::fprintf(stderr, "entry() failed: %s\n", entry.error().c_str());
    std::exit(1);
  }
  auto got = (*entry)->get_password();
  // The checks are collected in flags because a failed assertion in this child process would not
  // reach the parent. The parent sees only the exit code and the text on stderr.
  const bool get_failed = !got && got.error().kind == Error::Kind::Failure && !got.error().message.empty();
  std::fprintf(stderr, "get_password: %s\n", got ? "returned a text" : got.error().message.c_str());
  auto stored = (*entry)->set_password("unused");
  const bool set_failed = !stored && !stored.error().empty();
  std::fprintf(stderr, "set_password: %s\n", stored ? "succeeded" : stored.error().c_str());
  // Exit code 0 means that both calls failed as they should, not that they worked.
  std::exit(get_failed && set_failed ? 0 : 1);
}

TEST(UnreachableKeychainTest, IsFailureWithMessage) {
  // In this style the test program is started anew for the child, so it does not inherit a bus
  // connection made by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both conditions must hold: exit code 0, and a line on stderr in which get_password says that
  // the keyring is not reachable.
  EXPECT_EXIT(probe_unreachable_keychain(), testing::ExitedWithCode(0), "get_password: .*not reachable");
}

}  // namespace
