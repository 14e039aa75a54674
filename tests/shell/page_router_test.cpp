// The page's calls as the router answers them: the application's own commands, the
// permission table, the shell's own commands and the extensions, with the refusals'
// texts. The window and the browser tests' host both answer through it.

#include "shell/page_router.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "jsonio/write.hpp"
#include "shell/page_message.hpp"

namespace {

struct Answer {
  bool given = false;
  bool ok = false;
  std::string text;
};

// The callback writes through a reference, so the Answer has to outlive the Reply and every copy
// of its pointer.
std::shared_ptr<shell::Reply> reply_into(Answer& answer) {
  return std::make_shared<shell::Reply>([&answer](bool ok, std::string text) {
    answer.given = true;
    answer.ok = ok;
    answer.text = std::move(text);
  });
}

class FakePage final : public shell::PageEnd {
 public:
  shell::EventHub& events() override { return hub; }
  // Closing takes the id out of the list, so a second close of the same id finds nothing and
  // returns false.
  bool close_resource(std::uint64_t rid) override {
    for (auto it = held.begin(); it != held.end(); ++it)
      if (*it == rid) {
        held.erase(it);
        return true;
      }
    return false;
  }
  // Puts the message through the hub's own delivery_text and records it in the list that the hub's
  // callback fills too.
  void send_to_channel(std::uint64_t channel, std::string message_json) override {
    delivered.push_back(shell::EventHub::delivery_text(channel, message_json));
  }

  std::vector<std::string> delivered;
  // The callback keeps a pointer to this page; delivered is declared before the hub so that it
  // exists whenever the hub calls.
  shell::EventHub hub{[this](std::string text) { delivered.push_back(std::move(text)); }};
  std::vector<std::uint64_t> held{5};
};

// A router as the window sets one up: the program's commands ("app_info" only), an
// "opener" with one command, and a second extension of that name that must never be asked.
class PageRouterTest : public ::testing::Test {
 protected:
  PageRouterTest() {
    // Some allowed names have nothing behind them, which keeps the two refusals apart: opener|nope
    // passes the table and ends as "not found", while opener|reveal is not listed and ends as "not
    // allowed".
    config.allowed_commands = {"plugin:opener|open_url", "plugin:opener|nope", "plugin:opener",
                               "plugin:absent|thing",   "plugin:event|listen", "plugin:event|unlisten",
                               "plugin:resources|close"};
    // Each call is recorded before the name is looked at, so a refused name shows up in reached as
    // well. Returning false leaves the reply untouched and lets the router answer "not found".
    router.set_command_handler([this](shell::Invocation& call) {
      reached.push_back("app " + call.name + " " + jsonio::dump_compact(jsonio::to_ordered_json(call.args)));
      if (call.name != "app_info") return false;
      call.reply->resolve_json(R"({"name":"MCP Zarvo"})");
      return true;
    });
    router.add_extension("opener", [this](shell::PageEnd& from, std::string_view command, const jsonio::Value&,
                                          const std::shared_ptr<shell::Reply>& reply) {
      reached.push_back("opener " + std::string(command));
      if (&from != &page) ADD_FAILURE() << "the extension was not given the calling page";
      if (command != "open_url") return false;
      reply->resolve_json("null");
      return true;
    });
    // Were this one ever asked, its entry in reached and its "second" answer would both fail the
    // row.
    router.add_extension("opener", [this](shell::PageEnd&, std::string_view command, const jsonio::Value&,
                                          const std::shared_ptr<shell::Reply>& reply) {
      reached.push_back("second opener " + std::string(command));
      reply->resolve_json("\"second\"");
      return true;
    });
  }

  // The answer is handed back as soon as route_message returns, so a reply has to be given within
  // that call to be seen.
  Answer send(const std::string& message) {
    Answer answer;
    router.route_message(page, message, reply_into(answer));
    return answer;
  }

  // Declared before the router, which is built from it. The constructor's body fills in
  // allowed_commands only afterwards, so the tests count on the router reading this same object.
  shell::AppConfig config;
  shell::PageRouter router{config};
  FakePage page;
  std::vector<std::string> reached;
};

TEST_F(PageRouterTest, EachNameGoesWhereItBelongsOrIsRefusedWithTheShellsText) {
  struct Row {
    const char* message;
    bool ok;
    std::string answer;  // a text ending in "…" is a prefix
    std::vector<std::string> reached;
  };
  const Row rows[] = {
      // The program's own commands, with their arguments; a name it lacks is not found.
      {R"({"cmd":"app_info","args":{"a":[1]}})", true, R"({"name":"MCP Zarvo"})", {R"(app app_info {"a":[1]})"}},
      {R"({"cmd":"app_info"})", true, R"({"name":"MCP Zarvo"})", {"app app_info {}"}},
      {R"({"cmd":"no_such_command"})", false, "Command no_such_command not found", {"app no_such_command {}"}},
      // A shell command outside the permission table reaches nothing, even one that exists.
      {R"({"cmd":"plugin:opener|reveal"})", false, "plugin:opener|reveal not allowed", {}},
      {R"({"cmd":"plugin:event|emit"})", false, "plugin:event|emit not allowed", {}},
      {R"({"cmd":"plugin:OPENER|open_url"})", false, "plugin:OPENER|open_url not allowed", {}},
      // Allowed: the first extension of the name answers, or nothing does.
      {R"({"cmd":"plugin:opener|open_url","args":{}})", true, "null", {"opener open_url"}},
      {R"({"cmd":"plugin:opener|nope"})", false, "Command plugin:opener|nope not found", {"opener nope"}},
      {R"({"cmd":"plugin:opener"})", false, "Command plugin:opener not found", {"opener "}},
      {R"({"cmd":"plugin:absent|thing"})", false, "Command plugin:absent|thing not found", {}},
      // The shell's own commands read their arguments as every command does.
      {R"({"cmd":"plugin:event|listen","args":{"event":"x"}})", false, "invalid args `handler` for command `listen`…", {}},
      {R"({"cmd":"plugin:event|unlisten","args":{"event":"x","eventId":"1"}})", false,
       "invalid args `eventId` for command `unlisten`…",
       {}},
      {R"({"cmd":"plugin:resources|close","args":{"rid":9}})", false, "resource id 9 is invalid", {}},
      {R"({"cmd":"plugin:resources|close","args":{"rid":5}})", true, "null", {}},
      {R"({"cmd":"plugin:resources|close","args":{"rid":5}})", false, "resource id 5 is invalid", {}},
  };
  // All rows share one page, so their order matters: closing resource 5 succeeds once, and the
  // same message right after it is refused.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    reached.clear();
    const Answer answer = send(row.message);
    ASSERT_TRUE(answer.given);
    EXPECT_EQ(answer.ok, row.ok) << answer.text;
    if (row.answer.ends_with("…")) {
      // The ellipsis takes more than one byte in UTF-8, so its length is measured instead of taken
      // as 1.
      const std::string prefix = row.answer.substr(0, row.answer.size() - std::string("…").size());
      EXPECT_TRUE(answer.text.starts_with(prefix)) << answer.text;
    } else {
      EXPECT_EQ(answer.text, row.answer);
    }
    // For a refusal by the permission table the expected list is empty, which shows that no
    // handler ran.
    EXPECT_EQ(reached, row.reached);
  }
}

TEST_F(PageRouterTest, ATextThatDoesNotReadIsRefusedWithTheReadersTextAndNothingRuns) {
  // In turn: a text cut short, a repeated cmd, an object without cmd, and a value that is no
  // object.
  for (const char* text : {R"({"cmd":)", R"({"cmd":"app_info","cmd":"app_info"})", R"({"args":{}})", "[]"}) {
    SCOPED_TRACE(text);
    reached.clear();
    const Answer answer = send(text);
    const auto read = shell::read_page_message(text);
    ASSERT_FALSE(read.ok());
    ASSERT_TRUE(answer.given);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, read.error());
    EXPECT_TRUE(reached.empty());
  }
}

TEST_F(PageRouterTest, AListenerTheShellRegistersGetsTheCallingPagesEventsUntilUnlistened) {
  const Answer listened = send(R"({"cmd":"plugin:event|listen","args":{"event":"server-status","handler":7}})");
  ASSERT_TRUE(listened.ok) << listened.text;
  // The answer is the listener's id, which unlisten has to name later; it differs from the handler
  // number 7 that the page chose.
  EXPECT_EQ(listened.text, "1");
  // The payload is JSON text and appears in the delivery as an object, not as a quoted string.
  page.hub.emit("server-status", R"({"id":"s1"})");
  ASSERT_EQ(page.delivered.size(), 1u);
  EXPECT_EQ(page.delivered[0], R"({"handler":7,"message":{"event":"server-status","id":1,"payload":{"id":"s1"}}})");
  const Answer unlistened = send(R"({"cmd":"plugin:event|unlisten","args":{"event":"server-status","eventId":1}})");
  ASSERT_TRUE(unlistened.ok) << unlistened.text;
  EXPECT_EQ(unlistened.text, "null");
  page.hub.emit("server-status", R"({"id":"s1"})");
  EXPECT_EQ(page.delivered.size(), 1u);
}

TEST(PageRouter, WithoutACommandHandlerTheProgramsCommandsAreNotFound) {
  shell::AppConfig config;
  shell::PageRouter router(config);
  FakePage page;
  Answer answer;
  // Enters below the reading of the text, with name and arguments already apart. The config allows
  // nothing, yet the answer is "not found" and not "not allowed": the table does not govern the
  // program's own names.
  router.route(page, "app_info", jsonio::Value::object({}, {}), reply_into(answer));
  ASSERT_TRUE(answer.given);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Command app_info not found");
}

}  // namespace
