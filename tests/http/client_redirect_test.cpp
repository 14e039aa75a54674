#include "http/client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client_test_support.hpp"

namespace {

using namespace http_test;

class ClientRedirectTest : public ::testing::Test {
 protected:
  rt::Runtime rt{2};
};

std::string with_port(std::string text, std::uint16_t port) {
  for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}")) {
    text.replace(at, 6, std::to_string(port));
  }
  return text;
}

std::string request_line(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// A redirect answer; a HEAD answer leaves out the body it announces.
std::string answer(const std::string& request, std::string_view status, std::string_view extra, std::string_view body) {
  std::string out = reply(body, extra, status);
  if (request.starts_with("HEAD ")) out.resize(out.size() - body.size());
  return out;
}

TEST_F(ClientRedirectTest, MethodAndBodyFollowTheStatus) {
  struct Case {
    int status;
    std::string method, body, location;
    // What reaches the target: its request line, and whether the body (with its
    // Content-Type) went along.
    std::string arrives;
    bool with_body;
  };
  const std::vector<Case> cases = {
      {301, "POST", "data", "/to", "GET /to HTTP/1.1", false},
      {302, "POST", "data", "to", "GET /to HTTP/1.1", false},
      {303, "POST", "data", "http://127.0.0.1:{port}/to", "GET /to HTTP/1.1", false},
      {303, "PUT", "data", "//127.0.0.1:{port}/to", "GET /to HTTP/1.1", false},
      {303, "HEAD", "", "/to", "HEAD /to HTTP/1.1", false},
      {307, "POST", "data", "/to", "POST /to HTTP/1.1", true},
      {308, "PUT", "data", "/to?x=1", "PUT /to?x=1 HTTP/1.1", true},
      {301, "PUT", "data", "/to", "PUT /to HTTP/1.1", true},
      {302, "GET", "", "/from/../to", "GET /to HTTP/1.1", false},
      {308, "DELETE", "", "/to#frag", "DELETE /to HTTP/1.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " after " + c.method + " to " + c.location);
    RawServer server([&](Peer& peer, int) {
      while (auto request = peer.read_request()) {
        if (request_line(*request).find(" /from ") != std::string::npos) {
          std::string location = "Location: " + with_port(c.location, peer.local_port()) + "\r\n";
          peer.send(answer(*request, std::to_string(c.status) + " Moved", location, "moved"));
        } else {
          peer.send(answer(*request, "200 OK", "", "arrived"));
        }
      }
    });
    http::Client client(rt.executor(), quick_options());
    http::Request request = request_to(server.url("/from"), c.method, c.body);
    if (!c.body.empty()) request.headers.push_back({"Content-Type", "text/plain"});
    request.headers.push_back({"X-Kept", "1"});
    auto r = run(rt, fetch(client, request));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200u);
    EXPECT_EQ(r->body, c.method == "HEAD" ? "" : "arrived");
    EXPECT_EQ(r->url, server.url(c.arrives.substr(c.arrives.find('/'), c.arrives.rfind(' ') - c.arrives.find('/'))));

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    std::string expected = c.arrives + "\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    if (c.with_body) expected += "Content-Type: text/plain\r\n";
    expected += "X-Kept: 1\r\n";
    std::string method = c.arrives.substr(0, c.arrives.find(' '));
    if (c.with_body || method == "POST" || method == "PUT") expected += "Content-Length: 4\r\n";
    expected += "\r\n";
    if (c.with_body) expected += c.body;
    EXPECT_EQ(seen[1], expected);
    // The redirect's own body was read, so its connection served the second hop.
    EXPECT_EQ(server.connections(), 1);
  }
}

TEST_F(ClientRedirectTest, CredentialsStayWithTheirOrigin) {
  auto target = [](Peer& peer, int) {
    while (peer.read_request()) peer.send(reply("arrived"));
  };
  RawServer other(target);
  struct Case {
    std::string name, location;
    bool same_origin;
  };
  const std::vector<Case> cases = {
      {"same origin", "/to", true},
      {"same origin spelt out", "HTTP://127.0.0.1:{port}/to", true},
      {"other port", "http://127.0.0.1:" + std::to_string(other.port()) + "/to", false},
      {"other host", "http://localhost:{port}/to", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](Peer& peer, int) {
      while (auto request = peer.read_request()) {
        if (request->starts_with("GET /from ")) {
          peer.send(reply("", "Location: " + with_port(c.location, peer.local_port()) + "\r\n", "302 Found"));
        } else {
          peer.send(reply("arrived"));
        }
      }
    });
    http::Client client(rt.executor(), quick_options());
    http::Request request = request_to(server.url("/from"));
    request.headers = {{"authorization", "Bearer t"},
                       {"X-Api-Key", "k"},
                       {"Proxy-Authorization", "Basic p"},
                       {"Cookie", "c=1"},
                       {"X-Other", "kept"}};
    request.secret_headers = {"x-API-key"};
    auto r = run(rt, fetch(client, request));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->body, "arrived");

    std::vector<std::string> seen = server.requests();
    for (const auto& s : other.requests()) seen.push_back(s);
    auto arrives = [](const std::string& s) { return s.starts_with("GET /to "); };
    auto arrived = std::find_if(seen.begin(), seen.end(), arrives);
    ASSERT_NE(arrived, seen.end());
    std::string forwarded = arrived->substr(arrived->find("\r\n", arrived->find("Host:")) + 2);
    if (c.same_origin) {
      EXPECT_EQ(forwarded,
                "authorization: Bearer t\r\nX-Api-Key: k\r\nProxy-Authorization: Basic p\r\nCookie: c=1\r\nX-Other: "
                "kept\r\n\r\n");
    } else {
      EXPECT_EQ(forwarded, "X-Other: kept\r\n\r\n");
    }
  }
}

TEST_F(ClientRedirectTest, FollowsUpToTheLimit) {
  struct Case {
    int chain, max_redirects;
    bool ok;
  };
  const std::vector<Case> cases = {{0, 0, true}, {3, 3, true}, {4, 3, false}, {1, 0, false}, {11, 10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.chain) + " redirects, at most " + std::to_string(c.max_redirects));
    RawServer server([&](Peer& peer, int) {
      while (auto request = peer.read_request()) {
        int hop = std::stoi(request->substr(request->find("/n/") + 3));
        if (hop < c.chain) {
          peer.send(reply("", "Location: /n/" + std::to_string(hop + 1) + "\r\n", "307 Temporary Redirect"));
        } else {
          peer.send(reply("end"));
        }
      }
    });
    http::ClientOptions options = quick_options();
    options.max_redirects = c.max_redirects;
    http::Client client(rt.executor(), options);
    auto r = run(rt, fetch(client, request_to(server.url("/n/0"))));
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->body, "end");
      EXPECT_EQ(r->url, server.url("/n/" + std::to_string(c.chain)));
      EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(c.chain + 1));
    } else {
      EXPECT_EQ(failure_of(r), "too many redirects");
      EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(c.max_redirects + 1));
    }
  }
}

TEST_F(ClientRedirectTest, ARequestThatMustNotFollowGetsTheRedirectItself) {
  RawServer server([&](Peer& peer, int) {
    while (auto request = peer.read_request())
      peer.send(reply("", "Location: /elsewhere\r\n", "307 Temporary Redirect"));
  });
  http::Client client(rt.executor(), quick_options());
  auto request = request_to(server.url("/token"), "POST", "code=secret");
  request.follow_redirects = false;
  auto r = run(rt, fetch(client, std::move(request)));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 307u);
  EXPECT_EQ(server.requests().size(), 1u);  // the body went to /token only
}

TEST_F(ClientRedirectTest, RedirectsThatCannotBeFollowed) {
  struct Case {
    std::string name, extra, outcome;
  };
  const std::vector<Case> cases = {
      {"no Location", "", "302"},
      {"not http", "Location: ftp://h/file\r\n", "unsupported URL scheme: ftp"},
      {"with user info", "Location: http://u:p@h/\r\n", "invalid URL: user info is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](Peer& peer, int) {
      while (peer.read_request()) peer.send(reply("stay", c.extra, "302 Found"));
    });
    http::Client client(rt.executor(), quick_options());
    auto r = run(rt, fetch(client, request_to(server.url("/"))));
    EXPECT_EQ(r ? std::to_string(r->status) : r.error(), c.outcome);
    if (r) {
      EXPECT_EQ(r->body, "stay");
    }
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

}  // namespace
