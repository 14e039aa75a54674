/*
 * Drives http::Client over TLS against node's https server and a raw socket server, and checks
 * bodies, final URLs and exact error texts. Each test starts its servers, builds a client on the
 * fixture's runtime and passes a request through fetch and run. The certs directory supplies both
 * sides: a leaf name picks the certificate and key the server presents, and ca.pem is the root
 * handed to the client as an extra CA.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_test_support.hpp"

namespace {

using namespace http_test;

std::string cert_file(const std::string& name) { return test_file("certs/" + name); }

// node's https server with one of the test certificates.
std::vector<std::string> tls_args(const std::string& leaf) {
  return {"--cert", cert_file(leaf + ".pem"), "--key", cert_file(leaf + ".key")};
}

http::ClientOptions trusting_test_ca() {
  http::ClientOptions options = quick_options();
  options.extra_ca_file = cert_file("ca.pem");
  return options;
}

class ClientTlsTest : public ::testing::Test {
 protected:
  // A fixture member outlives the servers and clients, which are locals of the test bodies and
  // work on its executor.
  rt::Runtime rt{2};
};

TEST_F(ClientTlsTest, TrustsTheExtraCaByNameAndByAddress) {
  NodeServer server(tls_args("localhost"));
  http::Client client(rt.executor(), trusting_test_ca());
  struct Case {
    std::string host, server_name;
  };
  // A server name goes out for host names only.
  const std::vector<Case> cases = {{"localhost", "localhost"}, {"127.0.0.1", "none"}};
  for (const auto& [host, server_name] : cases) {
    SCOPED_TRACE(host);
    std::string base = "https://" + host + ":" + std::to_string(server.port());
    auto r = run(rt, fetch(client, request_to(base + "/hello")));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200u);
    EXPECT_EQ(r->body, "hello");
    EXPECT_EQ(r->url, base + "/hello");
    auto sni = run(rt, fetch(client, request_to(base + "/sni")));
    ASSERT_TRUE(sni.ok()) << sni.error();
    EXPECT_EQ(sni->body, server_name);

    // Both answers on one kept-alive TLS connection.
    auto p1 = run(rt, fetch(client, request_to(base + "/peer")));
    // Sent after fetch has read the first body to its end, so the connection is idle and can be
    // taken again.
    auto p2 = run(rt, fetch(client, request_to(base + "/peer")));
    ASSERT_TRUE(p1.ok()) << p1.error();
    ASSERT_TRUE(p2.ok()) << p2.error();
    EXPECT_EQ(p1->body, p2->body);
  }
}

TEST_F(ClientTlsTest, HandshakeFailuresSayWhy) {
  NodeServer localhost_cert(tls_args("localhost"));
  // Two cases below expect a name mismatch and not a trust failure, so this certificate has to
  // chain to ca.pem.
  NodeServer other_cert(tls_args("other"));
  // Answers in plain text at once, then holds the socket open, so it is these bytes and not a
  // dropped connection that break the handshake.
  RawServer not_tls([](Peer& peer, int) {
    peer.send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    peer.wait_closed();
  });
  struct Case {
    std::string name;
    std::optional<std::string> ca_file;
    std::string host;
    std::uint16_t port;
    std::string expected;  // the whole text, or its start when it ends in "..."
  };
  const std::string prefix = "error trying to connect: tls handshake error: ";
  const std::vector<Case> cases = {
      {"CA not trusted", std::nullopt, "localhost", localhost_cert.port(),
       prefix + "certificate verify failed: unable to get local ..."},
      {"certificate for another name", cert_file("ca.pem"), "localhost", other_cert.port(),
       prefix + "certificate verify failed: hostname mismatch"},
      {"certificate for another address", cert_file("ca.pem"), "127.0.0.1", other_cert.port(),
       prefix + "certificate verify failed: hostname mismatch"},
      {"server speaks plain HTTP", cert_file("ca.pem"), "127.0.0.1", not_tls.port(), prefix + "..."},
      {"CA file missing", "/nonexistent/ca.pem", "localhost", localhost_cert.port(),
       prefix + "cannot load the CA file /nonexistent/ca.pem: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::ClientOptions options = quick_options();
    options.extra_ca_file = c.ca_file;
    // A new client for each case, since the CA file is one of the options given at construction.
    http::Client client(rt.executor(), options);
    std::string url = "https://" + c.host + ":" + std::to_string(c.port) + "/hello";
    std::string text = failure_of(run(rt, fetch(client, request_to(url))));
    if (c.expected.ends_with("...")) {
      // For the plain HTTP case the expected text is the 46-character prefix plus "...", so start
      // is those 46 characters and the text needs at least 47: the client has to add some reason
      // of its own.
      std::string start = c.expected.substr(0, c.expected.size() - 3);
      EXPECT_TRUE(text.starts_with(start)) << text;
      EXPECT_GT(text.size(), start.size()) << text;
    } else {
      EXPECT_EQ(text, c.expected);
    }
  }
}

TEST_F(ClientTlsTest, RedirectFromHttpToHttps) {
  NodeServer tls(tls_args("localhost"));
  // Declared before the redirecting server, whose handler holds it by reference, so it is
  // destroyed after that server.
  std::string secure = "https://localhost:" + std::to_string(tls.port()) + "/hello";
  RawServer plain([&](Peer& peer, int) {
    while (peer.read_request()) peer.send(reply("", "Location: " + secure + "\r\n", "301 Moved Permanently"));
  });
  http::Client client(rt.executor(), trusting_test_ca());
  auto r = run(rt, fetch(client, request_to(plain.url("/start"))));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(r->url, secure);
}

}  // namespace
