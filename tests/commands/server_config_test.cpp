/*
 * Runs the add, update, delete and read-secrets commands against a real state file and secrets
 * vault supplied by the fixture. Each test drives a command's coroutine to its end, then compares
 * four views that must agree: the server list in memory, the list reloaded from disk, the vault's
 * entry for the id, and the events and proxy routes that resulted. Failure tests break the state
 * file or the vault before a command and repair it afterwards, which shows what is undone at each
 * stage. The sign-in tests put flows straight into the shared registry, because a save claims
 * credentials from there by flow id.
 */
#include "commands/server_config.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <optional>

#include "commands/flags.hpp"
#include "commands/flow_creds.hpp"
#include "commands/inputs.hpp"
#include "fixture.hpp"
#include "recorders.hpp"
#include "support/background.hpp"
#include "support/fixtures.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace commands;
using secrets::OAuthCreds;
using secrets::SecretBundle;
using secrets::SecretsInput;
using testing_support::StateFixture;

store::TransportConfig stdio(std::string command = "npx") {
  return {store::TransportConfig::Stdio{std::move(command), {"-y", "pkg"}, {"API_KEY"}}};
}

store::TransportConfig http(store::AuthKind auth = store::AuthKind::None) {
  return {store::TransportConfig::Http{"https://example.com/mcp", auth, {"X-Key"}, {}}};
}

// The token is the only part that varies, so comparing whole credentials tells which sign-in a
// stored bundle came from.
OAuthCreds creds(std::string token) {
  return OAuthCreds{"client-1", jsonio::json{{"access_token", std::move(token)}, {"token_type", "Bearer"}}};
}

class ServerConfig : public ::testing::Test, protected StateFixture {
 protected:
  // Blocks until the coroutine finishes, so the returned result is final. The addition takes no
  // app, unlike update and remove below.
  CommandResult<store::ServerConfig> add(std::string name, store::TransportConfig t, SecretsInput s = {}) {
    return rt.block_on(server_add_inner(state, std::move(name), std::move(t), std::move(s)));
  }
  // For setup steps that must work. It throws because gtest's ASSERT macros need a function
  // returning void, and this one returns the server.
  store::ServerConfig added(std::string name, store::TransportConfig t, SecretsInput s = {}) {
    auto r = add(std::move(name), std::move(t), std::move(s));
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }
  CommandResult<void> update(store::ServerConfig c, SecretsInput s) {
    return rt.block_on(server_update(app, state, std::move(c), std::move(s)));
  }
  CommandResult<void> remove(std::string id) { return rt.block_on(server_delete(app, state, std::move(id))); }
  // Empty when the vault has no entry for the id, which differs from an entry holding an empty
  // bundle. The lock is a temporary, so it is released when the return statement ends and the
  // caller may take it again.
  std::optional<SecretBundle> stored(const std::string& id) { return *state.secrets.lock()->get(id); }

  // A sign-in registered by hand, in the state the test needs.
  void register_flow(const std::string& id, oauth::FlowSlot slot) {
    // The lambda takes parameters and captures nothing: a coroutine copies its by-value parameters
    // into its own frame, so id and slot stay valid across the wait for the mutex. The registry is
    // passed by reference, which holds because block_on returns only after the coroutine is done.
    rt.block_on([](oauth::OAuthFlows& f, std::string id, oauth::FlowSlot slot) -> boost::asio::awaitable<void> {
      auto guard = co_await f.registry().mutex.lock();
      f.registry().flows[id] = std::move(slot);
    }(state.oauth, id, std::move(slot)));
  }

  testing_support::RecordingApp app;
};

TEST_F(ServerConfig, AddedServersComeLastWithFreshIdsAndTheirSecretsAsSent) {
  EXPECT_TRUE(servers_list(state).empty());
  SecretsInput s;
  s.bearer_token = "tok";  // kept although a stdio server sends no token
  s.env = {{"NOT_LISTED", "v"}};
  auto a = added("Same", stdio(), s);
  auto b = added("Same", http());
  EXPECT_NE(a.id, b.id);
  // The length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.transport, stdio());

  auto listed = servers_list(state);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].id, b.id);
  // Compares the whole list, so order and every compared field must survive the round trip through
  // the file.
  EXPECT_EQ(reloaded().servers, listed);

  SecretBundle want;
  want.bearer_token = "tok";
  want.env = {{"NOT_LISTED", "v"}};
  EXPECT_EQ(stored(a.id), want);
  // Nothing to store still makes an entry.
  EXPECT_EQ(stored(b.id), SecretBundle{});
  // One rebuild of the routes for each of the two additions.
  EXPECT_EQ(testing_support::route_builds(state), 2u);
  EXPECT_EQ(testing_support::route_line(state), "Same Same ");
  ASSERT_EQ(state.proxy.routes().size(), 2u);
  // Both servers are named "Same", so the second route needs a suffix to keep its slug distinct.
  EXPECT_EQ(state.proxy.routes()[1].slug, "same-2");
  EXPECT_TRUE(app.sent().empty());
}

TEST_F(ServerConfig, ASignInsCredentialsAreTakenOnce) {
  register_flow("done", {oauth::FlowSlot::Done{creds("a1")}});
  register_flow("pending", {oauth::FlowSlot::Pending{}});
  register_flow("failed", {oauth::FlowSlot::Failed{"access denied"}});

  SecretsInput with_flow;
  with_flow.oauth_flow_id = "done";
  auto first = added("OAuth", http(store::AuthKind::OAuth), with_flow);
  // The entry must hold the flow's own credentials, matched by the token "a1".
  EXPECT_EQ(stored(first.id)->oauth, creds("a1"));

  // The order of the rows matters, since each attempt changes the registry. "done" was used up by
  // the addition above, and the first "failed" row consumes the flow that the second one then
  // looks for.
  struct Case {
    std::string flow;
    std::string text;
  } cases[] = {
      {"done", kSignInNotCompleted},  // already taken
      {"pending", kSignInNotCompleted},
      {"failed", "authorization not completed: access denied"},
      {"failed", kSignInNotCompleted},  // a failed sign-in is reported once, then gone
      {"", kSignInNotCompleted},
  };
  for (const auto& c : cases) {
    SecretsInput s;
    s.oauth_flow_id = c.flow;
    auto r = add("x", http(store::AuthKind::OAuth), s);
    ASSERT_FALSE(r.ok()) << c.flow;
    EXPECT_EQ(r.error(), c.text) << c.flow;
  }
  // Just the first addition is listed: none of the five refused ones left a record behind.
  EXPECT_EQ(servers_list(state).size(), 1u);
  EXPECT_EQ(state.oauth.registry().flows.count("pending"), 1u);  // still running
}

// A save that fails after a sign-in leaves the sign-in's credentials where they were: a
// retry with the same flow id stores them, and only then are they taken.
TEST_F(ServerConfig, ASignInOutlivesAFailedSaveAndARetryStoresIt) {
  // The target of the two update cases. The add cases create a server of their own on each
  // successful retry.
  auto existing = added("E", http(store::AuthKind::OAuth));
  struct Case {
    std::string name;
    std::function<void()> breaks, repairs;
    bool update;
  };
  const std::vector<Case> cases = {
      {"add, state file", [&] { break_saves(); }, [&] { repair_saves(); }, false},
      {"add, vault", [&] { break_vault(); }, [&] { repair_vault(); }, false},
      {"update, state file", [&] { break_saves(); }, [&] { repair_saves(); }, true},
      {"update, vault", [&] { break_vault(); }, [&] { repair_vault(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own flow id and its own token, so credentials left from an earlier case
    // cannot satisfy a later one.
    const std::string flow = "flow " + c.name;
    register_flow(flow, {oauth::FlowSlot::Done{creds("tok " + c.name)}});
    SecretsInput with_flow;
    with_flow.oauth_flow_id = flow;
    // Gives add and update one result type, the id of the server saved, so the steps below can
    // look up the vault entry without knowing which command ran.
    auto save = [&]() -> CommandResult<std::string> {
      if (c.update) {
        auto r = update(existing, with_flow);
        if (!r) return rt::err(r.error());
        return existing.id;
      }
      auto r = add("New", http(store::AuthKind::OAuth), with_flow);
      if (!r) return rt::err(r.error());
      return r->id;
    };
    c.breaks();
    auto failed = save();
    ASSERT_FALSE(failed.ok());
    // The prefix depends on which store was broken: a state file failure reads "io: ...", while a
    // vault failure has "failed to store secrets: " in front of it.
    EXPECT_TRUE(failed.error().rfind("io: ", 0) == 0 || failed.error().rfind("failed to store secrets: io: ", 0) == 0)
        << failed.error();
    // Stops the test if the flow is gone, because at() on the next line would throw for a missing
    // key.
    ASSERT_EQ(state.oauth.registry().flows.count(flow), 1u);
    EXPECT_TRUE(std::holds_alternative<oauth::FlowSlot::Done>(state.oauth.registry().flows.at(flow).state));

    c.repairs();
    auto retried = save();
    ASSERT_TRUE(retried.ok()) << retried.error();
    EXPECT_EQ(stored(*retried)->oauth, creds("tok " + c.name));
    EXPECT_EQ(state.oauth.registry().flows.count(flow), 0u);  // taken now
    // A third save with storage working again. The used-up flow is the one thing left that can
    // refuse it, so the error must be the sign-in text and not an io one.
    auto again = save();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), kSignInNotCompleted);
  }
}

// While one save is using a sign-in (held inside its vault read), another save naming the
// same sign-in is refused, as it would be once the credentials are taken.
TEST_F(ServerConfig, ASignInInUseByOneSaveIsRefusedToAnother) {
  added("E", stdio());  // the vault file exists
  register_flow("f", {oauth::FlowSlot::Done{creds("once")}});
  SecretsInput with_flow;
  with_flow.oauth_flow_id = "f";
  // The vault held as a slow disk would hold the first save's read.
  auto vault = std::make_optional(state.secrets.lock());
  auto first =
      testing_support::in_background(rt, server_add_inner(state, "first", http(store::AuthKind::OAuth), with_flow));
  // Gives the first save time to claim the flow and then block on the vault. The check after it
  // confirms that the save is still waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_NE(first.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the first save did not wait";
  // This call returns although the test still holds the vault lock, so the refusal has to come
  // before the save needs the vault. Otherwise it would wait here for a lock that is released only
  // further down.
  auto second = add("second", http(store::AuthKind::OAuth), with_flow);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), kSignInNotCompleted);
  // The lock must go before the wait below, or the first save could never finish.
  vault.reset();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = first.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(stored(r->id)->oauth, creds("once"));
  // "E" and "first"; the refused "second" left no record.
  EXPECT_EQ(servers_list(state).size(), 2u);
}

// The state file fails first and the vault second, so both stages of an addition are undone in
// turn. After the first failure the vault must be empty as well.
TEST_F(ServerConfig, AddUndoesWhatFailed) {
  testing_support::LogCapture log;
  break_saves();
  auto r = add("A", stdio());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("io: ", 0), 0u) << r.error();
  EXPECT_TRUE(servers_list(state).empty());
  EXPECT_TRUE(state.secrets.lock()->load_map()->empty());

  repair_saves();
  break_vault();
  r = add("B", stdio());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("failed to store secrets: ", 0), 0u) << r.error();
  EXPECT_TRUE(servers_list(state).empty());
  EXPECT_TRUE(reloaded().servers.empty());  // saved again without it

  // Neither failed addition got as far as rebuilding the routes.
  EXPECT_EQ(testing_support::route_builds(state), 0u);
  EXPECT_TRUE(state.proxy.routes().empty());
  // In the vault case the undo's own save worked, so its failure message must not appear.
  for (const auto& e : log.events()) EXPECT_NE(e.message, "rollback save failed");
}

// The vault write fails only after the record was saved, and then the undo's save fails
// too.
TEST_F(ServerConfig, AnUndoWhoseSaveFailsIsLoggedAndTheFileKeepsTheServer) {
  testing_support::LogCapture log;
  // The vault held, so the addition waits with its record saved; meanwhile saves break and
  // so does the vault's write.
  auto vault = std::make_optional(state.secrets.lock());
  // Starts as an error with a text of its own: if the coroutine never assigned a result, the
  // prefix check below would fail instead of passing by accident.
  CommandResult<store::ServerConfig> result = rt::err(std::string("not run"));
  auto adding = rt::spawn(rt.executor(), [&]() -> boost::asio::awaitable<void> {
    result = co_await server_add_inner(state, "A", stdio(), {});
  });
  // Polls the file through a separate Store, up to 1000 times 5 ms or about five seconds, until
  // the new record is on disk. Breaking saves any earlier would make the addition's first save
  // fail, which is a different path.
  for (int i = 0; i < 1000 && store::Store(state_path()).load()->servers.empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  break_saves();
  // A directory standing where the vault puts its temporary file makes that write fail. The path
  // is read through the held guard, so this has to come before the reset.
  std::filesystem::create_directory((*vault)->temp_path());
  vault.reset();
  EXPECT_EQ(adding.wait(), nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("failed to store secrets: ", 0), 0u) << result.error();
  EXPECT_TRUE(servers_list(state).empty());
  ASSERT_EQ(reloaded().servers.size(), 1u);  // memory and file now differ, as logged
  bool logged = false;
  for (const auto& e : log.events())
    if (e.message == "rollback save failed") {
      logged = true;
      ASSERT_EQ(e.fields.size(), 2u);
      EXPECT_EQ(e.fields[0].name, "server_id");
      // The logged id is that of the server still in the file, which lets a reader of the log find
      // the leftover record.
      EXPECT_EQ(e.fields[0].value, reloaded().servers[0].id);
      EXPECT_EQ(e.fields[1].name, "error");
      EXPECT_EQ(e.fields[1].value.rfind("io: ", 0), 0u);
    }
  EXPECT_TRUE(logged);
}

TEST_F(ServerConfig, UpdateReplacesInPlaceMergesSecretsAndDisconnects) {
  SecretsInput first;
  first.bearer_token = "old";
  first.headers = {{"X-Key", "1"}};
  auto a = added("A", http(), first);
  auto b = added("B", stdio());
  // Credentials from an earlier sign-in, which the dialog never sees.
  {
    SecretBundle with_oauth = *stored(a.id);
    with_oauth.oauth = creds("keep");
    ASSERT_TRUE(state.secrets.lock()->set(a.id, with_oauth).ok());
  }
  // Opens a real session under this id, so the empty connected_ids() after the update shows that
  // the update ended it.
  ASSERT_TRUE(rt.block_on(state.mcp.connect_stdio(a.id, "node", {testing_support::fixture_script("echo.mjs")}, {})).ok());

  store::ServerConfig edited = a;
  edited.name = "A2";
  SecretsInput none;  // token null, headers empty: both deleted
  ASSERT_TRUE(update(edited, none).ok());
  auto listed = servers_list(state);
  EXPECT_EQ(listed[0], edited);
  EXPECT_EQ(listed[1].id, b.id);
  // The token and the headers are gone, while the credentials set directly in the vault remain: an
  // update without a flow id leaves them alone.
  SecretBundle want;
  want.oauth = creds("keep");
  EXPECT_EQ(stored(a.id), want);
  EXPECT_TRUE(rt.block_on(state.mcp.connected_ids()).empty());
  // The whole list of events so far, so neither the two additions nor the direct connection sent
  // anything through the app.
  EXPECT_EQ(app.sent(), (std::vector<std::string>{R"(server-status {"id":")" + a.id + R"(","status":"disconnected"})"}));
  EXPECT_EQ(testing_support::route_line(state), "A2 B ");

  // With a finished flow named, the same update replaces the kept credentials by the new ones.
  register_flow("new", {oauth::FlowSlot::Done{creds("fresh")}});
  SecretsInput with_flow;
  with_flow.oauth_flow_id = "new";
  ASSERT_TRUE(update(edited, with_flow).ok());
  EXPECT_EQ(stored(a.id)->oauth, creds("fresh"));
}

TEST_F(ServerConfig, UpdateFailuresLeaveEverythingAsItWas) {
  auto a = added("A", stdio());
  store::ServerConfig ghost = a;
  ghost.id = "not-there";
  // Marks the file so that a rewrite can be noticed. An unknown id must be refused before any
  // save, even one that would write the same contents.
  mark_file();
  auto r = update(ghost, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kUnknownServer);
  EXPECT_TRUE(file_is_marked());
  EXPECT_FALSE(stored("not-there"));

  store::ServerConfig edited = a;
  edited.name = "renamed";
  break_saves();
  r = update(edited, {});
  ASSERT_FALSE(r.ok());
  // The edit was undone in memory after the save failed, so the old name is back.
  EXPECT_EQ(servers_list(state)[0], a);

  repair_saves();
  break_vault();
  r = update(edited, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("failed to store secrets: ", 0), 0u);
  EXPECT_EQ(servers_list(state)[0], a);
  // The vault fails after the edited record was saved, so the old record has to be written to the
  // file again as well.
  EXPECT_EQ(reloaded().servers[0], a);
  EXPECT_TRUE(app.sent().empty());
}

TEST_F(ServerConfig, UpdatingAServerThatIsNotConnectedStillReportsItDisconnected) {
  auto a = added("A", stdio());
  store::ServerConfig edited = a;
  // Even the kind of transport changes here, from stdio to http, under the same id.
  edited.transport = http();
  ASSERT_TRUE(update(edited, {}).ok());
  EXPECT_EQ(reloaded().servers[0], edited);
  EXPECT_EQ(app.sent(), (std::vector<std::string>{R"(server-status {"id":")" + a.id + R"(","status":"disconnected"})"}));
}

TEST_F(ServerConfig, DeleteRemovesTheServerItsSecretsAndItsAutoRestoreEntry) {
  auto a = added("A", stdio());
  auto b = added("B", stdio());
  // The id appears twice to show that a delete removes each occurrence: {a, other, a} becomes
  // {other}.
  state.data.lock()->auto_restore.auto_connect_servers = {a.id, "other", a.id};
  ASSERT_TRUE(flag_set(state, FlagKey{a.id, "tool", "t"}, "note").ok());
  ASSERT_TRUE(input_save(state, a.id, "tool", "t", "saved", "{}").ok());

  ASSERT_TRUE(remove(a.id).ok());
  EXPECT_EQ(servers_list(state), (std::vector<store::ServerConfig>{b}));
  EXPECT_EQ(reloaded().auto_restore.auto_connect_servers, (std::vector<std::string>{"other"}));
  EXPECT_FALSE(stored(a.id));
  EXPECT_EQ(flags_list(state).size(), 1u);  // flags and saved inputs of the server stay
  EXPECT_EQ(inputs_list(state, a.id, "tool", "t").size(), 1u);
  EXPECT_EQ(app.sent(), (std::vector<std::string>{R"(server-status {"id":")" + a.id + R"(","status":"disconnected"})"}));
  EXPECT_EQ(testing_support::route_line(state), "B ");

  // A second delete finds no server. It is refused and sends no further event, so the count stays
  // at one.
  auto r = remove(a.id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kUnknownServer);
  EXPECT_EQ(app.sent().size(), 1u);
}

TEST_F(ServerConfig, DeleteWhoseSaveFailsPutsTheServerBack) {
  auto a = added("A", stdio());
  auto b = added("B", stdio());
  // b goes in front of "other" so that the undo is visible: the id is taken out and then appended,
  // which turns {b, other} into {other, b}.
  state.data.lock()->auto_restore.auto_connect_servers = {b.id, "other"};
  break_saves();
  ASSERT_FALSE(remove(b.id).ok());
  EXPECT_EQ(servers_list(state), (std::vector<store::ServerConfig>{a, b}));
  // Back, at the end of the list.
  EXPECT_EQ(state.data.lock()->auto_restore.auto_connect_servers, (std::vector<std::string>{"other", b.id}));
  // The secrets survive a delete whose save failed, so the restored server can still use them.
  EXPECT_TRUE(stored(b.id));
  EXPECT_TRUE(app.sent().empty());
}

TEST_F(ServerConfig, DeleteSucceedsWhenTheVaultCannotBeWritten) {
  testing_support::LogCapture log;
  auto a = added("A", stdio());
  break_vault();
  // The record is already gone by then, so a vault failure is logged as a warning and the command
  // still succeeds, with its event sent and its route removed.
  ASSERT_TRUE(remove(a.id).ok());
  EXPECT_TRUE(servers_list(state).empty());
  bool warned = false;
  for (const auto& e : log.events()) warned |= e.message == "failed to remove secrets";
  EXPECT_TRUE(warned);
  EXPECT_EQ(app.sent().size(), 1u);
  EXPECT_EQ(testing_support::route_line(state), "");
}

TEST_F(ServerConfig, SecretsForTheDialogNeverCarryOAuthCredentials) {
  auto none = server_secrets(state, "never-stored");
  ASSERT_TRUE(none.ok());
  // An id without a vault entry is not an error: it gives empty input that the dialog can show.
  EXPECT_EQ(*none, SecretsInput{});
  // Comparing the dumped text also fixes the order of the keys, and that absent values are written
  // as null rather than left out.
  EXPECT_EQ(secrets::to_json(*none).dump(), R"({"bearerToken":null,"headers":{},"env":{},"oauthFlowId":null})");

  SecretBundle b;
  b.bearer_token = "t";
  b.headers = {{"H", "v"}};
  b.oauth = creds("secret");
  ASSERT_TRUE(state.secrets.lock()->set("srv", b).ok());
  auto got = server_secrets(state, "srv");
  ASSERT_TRUE(got.ok());
  // The stored credentials leave no trace in the output, and oauthFlowId stays null although a
  // sign-in is stored.
  EXPECT_EQ(secrets::to_json(*got).dump(), R"({"bearerToken":"t","headers":{"H":"v"},"env":{},"oauthFlowId":null})");
}

}  // namespace
