/*
 * Checks how a token endpoint's answer becomes either a usable value or a short error text. A
 * successful document goes through TokenResponse::read, whose result holds a response or an error
 * string and is tested before use. A failed answer goes through endpoint_error_text, which falls
 * back on the HTTP status when the body yields no OAuth error. Raw bodies are parsed by
 * json_of_body, which gives an empty result for what it refuses.
 */
#include "oauth2/token.hpp"

#include "oauth2/fetch.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(TokenResponse, KeepsEveryFieldInNameOrder) {
  json doc = json::parse(
      R"({"token_type":"Bearer","access_token":"at","scope":"a b","refresh_token":"rt","expires_in":3600,"id_token":"x","z":{"n":1}})");
  auto t = oauth2::TokenResponse::read(doc);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->access_token(), "at");
  EXPECT_EQ(t->token_type(), "Bearer");
  EXPECT_EQ(t->refresh_token(), "rt");
  EXPECT_EQ(t->expires_in(), 3600u);
  EXPECT_EQ(t->scope(), "a b");
  // nlohmann::json sorts object keys, so the dump is in name order whatever order the server sent.
  // Members without an accessor in this test, such as id_token and z, survive too.
  EXPECT_EQ(t->document().dump(),
            R"({"access_token":"at","expires_in":3600,"id_token":"x","refresh_token":"rt","scope":"a b","token_type":"Bearer","z":{"n":1}})");
}

TEST(TokenResponse, OptionalFieldsMayBeAbsentOrNull) {
  auto t = oauth2::TokenResponse::read(json{{"access_token", "at"}, {"token_type", "bearer"}, {"refresh_token", nullptr}});
  ASSERT_TRUE(t) << t.error();
  EXPECT_FALSE(t->refresh_token());
  EXPECT_FALSE(t->expires_in());
  EXPECT_FALSE(t->scope());
}

TEST(TokenResponse, WhatDoesNotReadAsOne) {
  struct Case {
    json doc;
    std::string error;
  };
  // A required field is reported when absent; an optional one is reported when present with the
  // wrong type. For expires_in the text "3600" and the negative number -1 get the same message.
  const Case cases[] = {
      {json("at"), "token response is not a JSON object"},
      {json::array(), "token response is not a JSON object"},
      {json{{"token_type", "Bearer"}}, "missing field access_token"},
      {json{{"access_token", "at"}}, "missing field token_type"},
      {json{{"access_token", 7}, {"token_type", "Bearer"}}, "field access_token is not a text"},
      {json{{"access_token", "at"}, {"token_type", "Bearer"}, {"expires_in", "3600"}},
       "field expires_in is not a whole number of seconds"},
      {json{{"access_token", "at"}, {"token_type", "Bearer"}, {"expires_in", -1}},
       "field expires_in is not a whole number of seconds"},
      {json{{"access_token", "at"}, {"token_type", "Bearer"}, {"refresh_token", 1}}, "field refresh_token is not a text"},
      {json{{"access_token", "at"}, {"token_type", "Bearer"}, {"scope", json::array()}}, "field scope is not a text"},
  };
  for (const auto& c : cases) {
    auto t = oauth2::TokenResponse::read(c.doc);
    ASSERT_FALSE(t) << c.doc.dump();
    EXPECT_EQ(t.error(), c.error);
  }
}

TEST(EndpointError, ShowsTheOAuthErrorAndItsDescription) {
  EXPECT_EQ(oauth2::endpoint_error_text(400, R"({"error":"invalid_grant","error_description":"code expired"})"),
            "invalid_grant: code expired");
  EXPECT_EQ(oauth2::endpoint_error_text(400, R"({"error":"invalid_client","error_description":""})"), "invalid_client");
  EXPECT_EQ(oauth2::endpoint_error_text(401, R"({"error":"invalid_client"})"), "invalid_client");
  EXPECT_EQ(oauth2::endpoint_error_text(500, "<html>oops</html>"), "HTTP status 500");
  EXPECT_EQ(oauth2::endpoint_error_text(400, R"({"error":"x","error_description":"line\nbreak"})"), "x: line break");
  std::string long_text(1000, 'd');
  // The description is cut to 300 characters: 1000 of them give "x: ", which is three, plus 300.
  EXPECT_EQ(oauth2::endpoint_error_text(400, R"({"error":"x","error_description":")" + long_text + "\"}").size(),
            3 + 300u);
}

// A server's answer is read like any peer's text: nesting past the cap is refused before a
// value is built, and an ill-formed string does not cost the whole answer.
TEST(EndpointBody, IsReadWithTheNestingCapAndTheLossyTextRule) {
  std::string deep = R"({"error":"x","extra":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(oauth2::json_of_body(deep));
  EXPECT_EQ(oauth2::endpoint_error_text(400, deep), "HTTP status 400");
  // A hundred arrays inside one object still parse, so the cap lies above that depth.
  std::string nested = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(oauth2::json_of_body(nested));
  auto cut = oauth2::json_of_body(R"({"error":"x","error_description":"cut \ud83d"})");
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)["error_description"], "cut \xEF\xBF\xBD");
  EXPECT_FALSE(oauth2::json_of_body("{} trailing"));
  EXPECT_FALSE(oauth2::json_of_body(""));
}

}  // namespace
