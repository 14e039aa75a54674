// The proxy's MCP handler against hostile and older clients: what a request, a session and a
// flow may cost, one handshake per session, progress that only its own server may report,
// and the protocol version a client asks for.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "handler_fixture.hpp"
#include "jsonio/lossy_parser.hpp"
#include "jsonio/utf8.hpp"
#include "proxy_client.hpp"
#include "support/rss.hpp"

namespace {

using namespace proxy_test;
using testing_support::DownstreamClientOptions;
using testing_support::kMiB;

class HandlerBounds : public HandlerFixture {
 protected:
  std::uint16_t port() const { return state.active_addr()->port; }

  // One POST over a connection of its own, read to its end.
  HttpAnswer raw_post(const std::string& path, const std::string& body, const std::string& session = "") {
    RawConnection c(port());
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Accept: application/json, text/event-stream\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n";
    if (!session.empty()) head += "Mcp-Session-Id: " + session + "\r\nMCP-Protocol-Version: 2025-11-25\r\n";
    c.send(head + "\r\n");
    c.send(body);
    // An answer may be quiet for longer than one read waits (before its stream's first
    // keep-alive); a bounded wait all the same.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!c.read_to_close() && std::chrono::steady_clock::now() < until) {
    }
    HttpAnswer a;
    const std::string& got = c.received();
    const std::size_t split = got.find("\r\n\r\n");
    a.head = got.substr(0, split);
    a.body = split == std::string::npos ? "" : got.substr(split + 4);
    a.status = a.head.size() > 12 ? std::stoi(a.head.substr(9, 3)) : 0;
    return a;
  }
  std::string open_session(const std::string& path = "/mcp", const std::string& client = "raw") {
    HttpAnswer a = raw_post(path, initialize_body(client));
    if (a.status != 200 || !a.header("mcp-session-id")) throw std::runtime_error("no session: " + a.head + a.body);
    return *a.header("mcp-session-id");
  }

  // Eight calls of `name` with 8 MiB of empty objects as arguments, ids 1 to 8: 8 MiB of
  // them builds a quarter of a gigabyte.
  static std::vector<std::string> eight_large_calls(const std::string& name) {
    std::string body = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":")" + name +
                       R"(","arguments":{"items":[)";
    while (body.size() < 8 * kMiB - 64) body += "{},";
    body.back() = ']';
    body += "}}}";
    // One id each: ids in flight on a session must differ.
    std::vector<std::string> bodies(8, body);
    const std::size_t id_at = body.find("\"id\":5") + 5;
    for (int i = 0; i < 8; ++i) bodies[i][id_at] = static_cast<char>('1' + i);
    return bodies;
  }

  struct Concurrent {
    std::vector<HttpAnswer> answers;
    std::vector<double> seconds;
    std::size_t peak_growth = 0;  // of the process's resident size while they ran
  };
  // Every body POSTed at once, each over a connection of its own.
  Concurrent post_at_once(const std::string& path, const std::vector<std::string>& bodies, const std::string& session) {
    Concurrent c;
    c.answers.resize(bodies.size());
    c.seconds.resize(bodies.size());
    testing_support::reset_peak_rss();
    const std::size_t before = testing_support::rss_bytes();
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      clients.emplace_back([&, i] {
        const auto t0 = std::chrono::steady_clock::now();
        c.answers[i] = raw_post(path, bodies[i], session);
        c.seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      });
    }
    for (auto& t : clients) t.join();
    const std::size_t peak = testing_support::peak_rss_bytes();
    c.peak_growth = peak - std::min(peak, before);
    return c;
  }

  // The answer's JSON-RPC message, or an empty object when it holds none.
  static json message_of(const HttpAnswer& a) {
    try {
      json m = a.message();
      if (m.is_object()) return m;
    } catch (const std::exception&) {
    }
    return json::object();
  }
};

TEST_F(HandlerBounds, AnotherInitializeOnASessionIsRefusedAndRegistersNothing) {
  start();
  const std::string session = open_session("/mcp", "first");
  for (int i = 0; i < 50; ++i) {
    HttpAnswer again = raw_post("/mcp", initialize_body("again", 10 + i), session);
    ASSERT_EQ(again.status, 200) << again.head;
    json m = again.message();
    EXPECT_EQ(m["error"]["code"], -32600) << m.dump();
    EXPECT_EQ(m["error"]["message"], "Invalid Request: this session is already initialized");
  }
  EXPECT_EQ(state.downstream_clients(), (std::vector<std::string>{"first"}));
  // The session itself goes on.
  HttpAnswer ping = raw_post("/mcp", request_body("ping"), session);
  EXPECT_EQ(ping.message()["result"], json::object());
}

TEST_F(HandlerBounds, AClientOfAnOlderSdkWorksThroughBothEndpoints) {
  connect("s1", "Echo", "echo.mjs");
  start();
  for (const std::string path : {"/mcp", "/mcp/echo"}) {
    DownstreamClientOptions older;
    older.name = "older";
    older.sdk = "@modelcontextprotocol/sdk-1-17";
    auto c = client(path, older);
    EXPECT_EQ(c->connected()["protocolVersion"], "2025-06-18") << path;
    auto call = c->request(1, "tools/call", {{"name", path == "/mcp" ? "echo__echo" : "echo"}, {"arguments", {{"text", "hi"}}}});
    ASSERT_EQ(call["event"], "result") << path << " " << call.dump();
    EXPECT_EQ(call["result"]["content"][0]["text"], "hi");
    auto listed = c->request(2, "tools/list");
    EXPECT_EQ(listed["event"], "result") << listed.dump();
  }
  // The newest SDK still gets the newest version.
  EXPECT_EQ(client("/mcp")->connected()["protocolVersion"], "2025-11-25");
  // A version the proxy does not speak is answered with its newest.
  for (const std::string asked : {"1999-01-01", "2025-03-26"}) {
    json init = json::parse(initialize_body());
    init["params"]["protocolVersion"] = asked;
    HttpAnswer a = raw_post("/mcp", init.dump());
    EXPECT_EQ(a.message()["result"]["protocolVersion"], asked == "2025-03-26" ? asked : "2025-11-25") << asked;
  }
}

// 8 MiB of empty objects builds a quarter of a gigabyte: a call refused on its name must
// never build it, however many come at once.
TEST_F(HandlerBounds, EightLargeCallsRefusedOnTheirNameCostNearTheirSize) {
  start();
  const std::string session = open_session();
  const std::vector<std::string> bodies = eight_large_calls("nobody__x");
  ASSERT_LE(bodies[0].size(), 8 * kMiB);
  Concurrent sent = post_at_once("/mcp", bodies, session);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(sent.answers[i].message()["error"]["message"], "unknown tool 'nobody__x': expected '{slug}__{tool}'") << i;
    std::cout << "refused in " << sent.seconds[i] << " s\n";
  }
  EXPECT_LT(sent.peak_growth, 256 * kMiB) << "peak grew by " << sent.peak_growth / kMiB << " MiB";
  auto f = flows();
  ASSERT_EQ(f.size(), 8u);
  for (const auto& e : f) {
    EXPECT_EQ(e.status, 404);
    EXPECT_EQ(e.method, "tools/call nobody__x");
    EXPECT_EQ(e.req_json, "{\n  \"arguments\": \"\xE2\x80\xA6 (not read)\",\n  \"name\": \"nobody__x\"\n}");
  }
}

// The same calls to a connected server that has no such tool: the proxy sends them on with
// their arguments as the client's text, so they cost near their size as well, and each
// gets the server's answer, on both endpoints.
TEST_F(HandlerBounds, EightLargeCallsForwardedToTheirServerCostNearTheirSize) {
  connect("s1", "Echo", "echo.mjs");
  start();
  struct Case {
    const char* path;
    const char* name;
  };
  for (const Case c : {Case{"/mcp", "echo__nosuch"}, Case{"/mcp/echo", "nosuch"}}) {
    const std::string session = open_session(c.path);
    Concurrent sent = post_at_once(c.path, eight_large_calls(c.name), session);
    for (int i = 0; i < 8; ++i) {
      json m = message_of(sent.answers[i]);
      EXPECT_EQ(m.value("id", 0), 1 + i) << c.path << " HTTP " << sent.answers[i].status << " " << sent.answers[i].body.substr(0, 300);
      // The fixture's SDK answers an unknown tool with an error result.
      EXPECT_EQ(m["result"]["isError"], true) << m.dump().substr(0, 300);
      EXPECT_EQ(m["result"]["content"][0]["text"], "MCP error -32602: Tool nosuch not found");
      std::cout << c.path << " answered in " << sent.seconds[i] << " s\n";
    }
    std::cout << c.path << ": peak grew by " << sent.peak_growth / kMiB << " MiB\n";
    EXPECT_LT(sent.peak_growth, 256 * kMiB) << c.path;
  }
  auto f = flows();
  ASSERT_EQ(f.size(), 16u);
  for (const auto& e : f) {
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(e.req_json.size(), 65536u);
    EXPECT_TRUE(e.req_json.starts_with("{\n  \"arguments\": {\n    \"items\": [\n      {},\n      {},\n")) << e.req_json.substr(0, 80);
    EXPECT_TRUE(e.req_json.ends_with("\xE2\x80\xA6 (truncated)"));
    std::cout << e.method << ": proxy in " << e.timing[0] << " ms, server " << e.timing[1] << " ms, return "
              << e.timing[2] << " ms\n";
  }
  EXPECT_EQ(f[0].method, "tools/call echo__nosuch");
  EXPECT_EQ(f[8].method, "tools/call nosuch");
}

TEST_F(HandlerBounds, ALargeCallToAKnownToolIsForwardedWhole) {
  connect("s1", "Echo", "echo.mjs");
  start();
  auto c = client();
  // Past the size read at once, with an array member that is only built once let through.
  json padding = json::array();
  for (int i = 0; i < 40000; ++i) padding.push_back(json::object({{"n", i}}));
  auto call = c->request(1, "tools/call", {{"name", "echo__echo"}, {"arguments", {{"text", "whole"}, {"padding", padding}}}});
  ASSERT_EQ(call["event"], "result") << call.dump().substr(0, 500);
  EXPECT_EQ(call["result"]["content"][0]["text"], "whole");
  auto f = flows();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].status, 200);
  // The request text is cut while written: the log's cap and its mark.
  EXPECT_EQ(f[0].req_json.size(), 65536u);
  EXPECT_TRUE(f[0].req_json.ends_with("\xE2\x80\xA6 (truncated)"));
}

// Names of a megabyte: every text a flow keeps is cut, so the log holds what its caps allow.
TEST_F(HandlerBounds, FlowsOfMegabyteNamesKeepOnlyTheirCaps) {
  start();
  // Words, not one run of a letter: the flow's token count of its cut texts stays quick.
  std::string huge;
  while (huge.size() < 1024 * 1024) huge += "name ";
  const std::string session = open_session("/mcp", huge);
  const std::size_t before = testing_support::rss_bytes();
  // 30 are enough to show it: whole names cost a flow more than 4 MB, so 100 MB at most.
  for (int i = 0; i < 30; ++i) {
    json call = {{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"}, {"params", {{"name", "nobody__" + huge}}}};
    HttpAnswer a = raw_post("/mcp", call.dump(), session);
    ASSERT_EQ(a.status, 200) << a.head;
  }
  auto f = flows();
  const std::size_t after = testing_support::rss_bytes();
  EXPECT_LT(after - std::min(before, after), 100 * kMiB) << "grew by " << (after - before) / kMiB << " MiB";
  ASSERT_EQ(f.size(), 30u);
  for (const auto& e : f) {
    EXPECT_EQ(e.method, "tools/call nobody__" + huge.substr(0, 256 - 3 - 19) + "\xE2\x80\xA6");
    EXPECT_EQ(e.client, huge.substr(0, 256 - 3) + "\xE2\x80\xA6");
    EXPECT_LE(e.req_json.size(), 65536u);
    EXPECT_LE(e.res_json.size(), 65536u);
  }
  EXPECT_EQ(state.downstream_clients()[0].size(), 256u);
}

}  // namespace

namespace {

// A body past the size read at once whose arguments are the text `arguments` followed by a
// padding member large enough to be left unread: `arguments` must open an object.
std::string large_call(int id, const std::string& name, const std::string& arguments) {
  std::string pad = R"(,"pad":[)";
  while (pad.size() < 70 * 1024) pad += R"({"n":0},)";
  pad.back() = ']';
  std::string open = arguments.substr(0, arguments.rfind('}'));
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
         R"(","arguments":)" + open + pad + "}}}";
}

// The text of the "arguments" member in one line as the server got it.
std::string arguments_text(const std::string& line) {
  const std::string key = "\"arguments\":";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return "";
  // The arguments are the last member the proxy writes before "name".
  const std::size_t end = line.rfind(",\"name\":");
  return line.substr(at + key.size(), end - at - key.size());
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

// Large arguments reach the server as the text the client wrote: digits, escapes, key order
// and repeated keys as they were. What the proxy's reader would have replaced (ill-formed
// UTF-8, lone surrogate escapes) is replaced in the text it sends, and line breaks between
// tokens never break the server's line.
TEST_F(HandlerBounds, LargeArgumentsReachTheServerAsTheClientWroteThem) {
  const auto log = dir.path() / "raw.log";
  connect("c1", "Cat", "catalog.mjs", {{"FIXTURE_RAW_LOG", log.string()}});
  start();
  const std::string session = open_session("/mcp/cat");
  struct Case {
    std::string arguments;
    std::string sent;  // what the server must get; the arguments themselves when empty
  };
  const std::vector<Case> cases = {
      {R"({ "digits" : 123456789012345678901234567890, "exact": 1.50, "tiny": 1e-400, "zero": -0,)"
       R"( "escaped": "\u0041\/\"\u00e9 \u00e9 \ud83d\ude00 😀", "twice": 1, "twice": 2, "nested": [[[ ]], {}] })",
       ""},
      {"{\n  \"lines\": [\n    1,\r\n    2\n  ],\t\"s\": \"a b\"\n}", R"({"lines":[1,2],"s":"a b")"},
      {"{\"bad\": \"\xC3(\xFF\", \"lone\": \"\\ud800x\\udc00\", \"pair\": \"\\uD83D\\uDE00\"}",
       "{\"bad\":\"\xEF\xBF\xBD(\xEF\xBF\xBD\",\"lone\":\"\\ufffdx\\ufffd\",\"pair\":\"\\uD83D\\uDE00\""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    HttpAnswer a = raw_post("/mcp/cat", large_call(10 + static_cast<int>(i), "probe", cases[i].arguments), session);
    ASSERT_EQ(a.status, 200) << a.head << a.body.substr(0, 300);
    EXPECT_EQ(message_of(a).value("id", 0), 10 + static_cast<int>(i)) << a.body.substr(0, 300);
  }
  std::vector<std::string> calls;
  for (const auto& line : lines_of(log)) {
    if (line.find("\"tools/call\"") != std::string::npos) calls.push_back(line);
  }
  ASSERT_EQ(calls.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& want = cases[i].sent.empty() ? cases[i].arguments.substr(0, cases[i].arguments.rfind('}')) : cases[i].sent;
    const std::string got = arguments_text(calls[i]);
    EXPECT_TRUE(got.starts_with(want)) << i << ": " << got.substr(0, 200);
    EXPECT_TRUE(got.ends_with("}]}")) << i << ": " << got.substr(got.size() - std::min<std::size_t>(got.size(), 40));
    // Each line is one message the server could read.
    EXPECT_TRUE(jsonio::parse_lossy(calls[i]).ok()) << i;
    EXPECT_TRUE(jsonio::is_valid_utf8(calls[i])) << i;
  }
  // The flow keeps the parameters laid out as the log shows them, cut at its cap.
  auto f = flows();
  ASSERT_EQ(f.size(), cases.size());
  EXPECT_TRUE(f[1].req_json.starts_with("{\n  \"arguments\": {\n    \"lines\": [\n      1,\n      2\n    ],\n    \"s\": \"a b\",\n    \"pad\": [\n      {\n        \"n\": 0\n      },\n"))
      << f[1].req_json.substr(0, 200);
  EXPECT_EQ(f[1].req_json.size(), 65536u);
}

// A large body that is not one valid JSON text, or nests too deep, is refused whole before
// anything is built or sent on, wherever the fault lies; one just within the depth is sent.
TEST_F(HandlerBounds, MalformedLargeCallsNeverReachTheServer) {
  const auto log = dir.path() / "raw.log";
  connect("c1", "Cat", "catalog.mjs", {{"FIXTURE_RAW_LOG", log.string()}});
  start();
  const std::string session = open_session("/mcp/cat");
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string invalid = "Parse error: not valid JSON";
  const std::string too_deep = "Parse error: JSON nested deeper than 128 levels";
  struct Case {
    std::string body;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {large_call(1, "probe", R"({"a":[1,,2]})"), invalid},
      {large_call(2, "probe", R"({"a":[01]})"), invalid},
      {large_call(3, "probe", "{\"a\":\"\x01\"}"), invalid},
      {large_call(4, "probe", R"({"a":1e999})"), invalid},
      {large_call(5, "probe", R"({"a":[tru]})"), invalid},
      {large_call(6, "probe", R"({"a":"\x"})"), invalid},
      {large_call(7, "probe", R"({"a":"\u12"})"), invalid},
      {large_call(8, "probe", R"({"a" 1})"), invalid},
      {large_call(9, "probe", R"({"a":[1 2]})"), invalid},
      // The envelope and params around large arguments.
      {large_call(10, "probe", R"({"a":1})") + "x", invalid},
      {large_call(11, "probe", R"({"a":1})").insert(1, R"("extra":[1 2],)"), invalid},
      {large_call(12, "probe", R"({"a":1})").insert(1, R"("extra":nul,)"), invalid},
      // The arguments object is the third level: 125 more reach the reader's 128.
      {large_call(13, "probe", "{\"a\":" + nested(126) + "}"), too_deep},
  };
  for (const auto& c : cases) {
    HttpAnswer a = raw_post("/mcp/cat", c.body, session);
    EXPECT_EQ(a.status, 400) << c.body.substr(0, 120);
    EXPECT_EQ(message_of(a)["error"]["message"], c.refusal) << c.body.substr(0, 120) << " " << a.body.substr(0, 200);
  }
  HttpAnswer deepest = raw_post("/mcp/cat", large_call(20, "probe", "{\"a\":" + nested(125) + "}"), session);
  EXPECT_EQ(message_of(deepest).value("id", 0), 20) << deepest.body.substr(0, 200);
  std::size_t calls = 0;
  for (const auto& line : lines_of(log)) calls += line.find("\"tools/call\"") != std::string::npos;
  EXPECT_EQ(calls, 1u);
}

// The method's rules still hold for arguments kept as text: a prompt's arguments map names
// to strings, a call's arguments are an object; what breaks them is refused before the
// server sees it, and what keeps them reaches the server whole.
TEST_F(HandlerBounds, LargeArgumentsKeptAsTextStillMeetTheirMethodsRules) {
  const auto log = dir.path() / "raw.log";
  connect("c1", "Cat", "catalog.mjs", {{"FIXTURE_RAW_LOG", log.string()}});
  start();
  const std::string session = open_session("/mcp/cat");
  json names = json::object();
  for (int i = 0; i < 5000; ++i) names["name" + std::to_string(i)] = "value " + std::to_string(i);
  const std::string strings = names.dump();
  json mixed = names;
  mixed["name4999"] = 4999;
  auto body = [](int id, const std::string& method, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
           R"(","params":{"name":"probe","arguments":)" + arguments + "}}";
  };
  struct Case {
    std::string body;
    std::string refusal;  // empty: the server answers
  };
  const std::vector<Case> cases = {
      {body(1, "prompts/get", strings), ""},
      {body(2, "prompts/get", mixed.dump()), "Invalid params: \"arguments\" values must be strings"},
      {body(3, "prompts/get", "[" + strings + "]"), "Invalid params: \"arguments\" must be an object"},
      {body(4, "tools/call", "[" + strings + "]"), "Invalid params: \"arguments\" must be an object"},
  };
  for (const auto& c : cases) {
    ASSERT_GT(c.body.size(), 64u * 1024);
    HttpAnswer a = raw_post("/mcp/cat", c.body, session);
    json m = message_of(a);
    if (c.refusal.empty()) {
      ASSERT_TRUE(m.contains("result")) << a.body.substr(0, 300);
      // The fixture answers a prompt with its arguments as JSON text.
      EXPECT_EQ(json::parse(m["result"]["messages"][0]["content"]["text"].get<std::string>()), names);
    } else {
      EXPECT_EQ(m["error"]["code"], -32602) << a.body.substr(0, 300);
      EXPECT_EQ(m["error"]["message"], c.refusal);
    }
  }
  std::size_t sent = 0;
  for (const auto& line : lines_of(log)) sent += line.find("\"prompts/get\"") != std::string::npos || line.find("\"tools/call\"") != std::string::npos;
  EXPECT_EQ(sent, 1u);
}
