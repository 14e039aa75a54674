#include "mcpkit/message.hpp"

#include <gtest/gtest.h>

#include "mcpkit/request_error.hpp"

namespace {

using namespace mcpkit;

TEST(Message, ReadsEachKind) {
  auto req = parse_message(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"x"}})");
  ASSERT_TRUE(req.ok());
  auto& r = std::get<Request>(*req);
  EXPECT_EQ(r.id, RequestId(7));
  EXPECT_EQ(r.method, "tools/call");
  EXPECT_EQ((*r.params)["name"], "x");

  auto note = parse_message(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_TRUE(note.ok());
  EXPECT_FALSE(std::get<Notification>(*note).params);

  auto res = parse_message(R"({"jsonrpc":"2.0","id":"a-1","result":{}})");
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(std::get<Response>(*res).id, RequestId(std::string("a-1")));

  auto err = parse_message(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"bad","data":[1]}})");
  ASSERT_TRUE(err.ok());
  auto& e = std::get<ErrorResponse>(*err);
  EXPECT_FALSE(e.id);
  EXPECT_EQ(e.error.display(), "-32700: bad([1])");
}

TEST(Message, RefusesWhatIsNotJsonRpc2) {
  for (const char* text : {
           "", "[]", "not json", R"({"id":1,"method":"m"})", R"({"jsonrpc":"1.0","id":1,"method":"m"})",
           R"({"jsonrpc":"2.0","id":null,"method":"m"})", R"({"jsonrpc":"2.0","id":1.5,"method":"m"})",
           R"({"jsonrpc":"2.0","id":true,"method":"m"})", R"({"jsonrpc":"2.0","id":1,"method":5})",
           R"({"jsonrpc":"2.0","id":1,"method":"m","params":3})", R"({"jsonrpc":"2.0","id":1})",
           R"({"jsonrpc":"2.0","result":{}})", R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":1,"message":""}})",
           R"({"jsonrpc":"2.0","id":1,"error":{"message":"x"}})", R"({"jsonrpc":"2.0","id":1,"error":{"code":1.5,"message":"x"}})",
           R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"m"})",
       }) {
    EXPECT_FALSE(parse_message(text).ok()) << text;
  }
}

TEST(Message, WritesOneCompactLineWithSortedKeys) {
  Message m = Request{RequestId(std::string("x")), "tools/call", json{{"name", "echo"}, {"arguments", {{"b", 1}, {"a", 2}}}}};
  EXPECT_EQ(serialize(m),
            R"({"id":"x","jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"a":2,"b":1},"name":"echo"}})");
  EXPECT_EQ(serialize(ErrorResponse{std::nullopt, {-32601, "m", std::nullopt}}),
            R"({"error":{"code":-32601,"message":"m"},"id":null,"jsonrpc":"2.0"})");
  // Text from a peer may carry invalid UTF-8; writing replaces it instead of failing.
  EXPECT_EQ(serialize(Notification{"n", json{{"t", std::string("a\xff")}}}),
            "{\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":{\"t\":\"a\xEF\xBF\xBD\"}}");
}

TEST(RequestError, DisplayTexts) {
  EXPECT_EQ(RequestError::rpc({-32602, "bad args", std::nullopt}).display(), "Mcp error: -32602: bad args");
  EXPECT_EQ(RequestError::rpc({-1, "m", json{{"k", "v"}}}).display(), R"(Mcp error: -1: m({"k":"v"}))");
  EXPECT_EQ(RequestError::unexpected().display(), "Unexpected response type");
  EXPECT_EQ(RequestError::send_failed("Broken pipe (os error 32)").display(),
            "Transport send error: Broken pipe (os error 32)");
  EXPECT_EQ(RequestError::closed().display(), "Transport closed");
  EXPECT_EQ(RequestError::cancelled("user stop").display(), "task cancelled for reason user stop");
  EXPECT_EQ(RequestError::cancelled(std::nullopt).display(), "task cancelled for reason <unknown>");
  EXPECT_EQ(RequestError::timeout(std::chrono::seconds(10)).display(), "request timeout after PT10S");
  EXPECT_EQ(RequestError::timeout(std::chrono::milliseconds(1500)).display(), "request timeout after PT1.5S");
  EXPECT_EQ(iso8601_duration(std::chrono::milliseconds(5)), "PT0.005S");
}

}  // namespace
