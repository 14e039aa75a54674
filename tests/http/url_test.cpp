/*
 * Checks the address and header helpers of the HTTP client with tables of inputs and exact
 * results. Url::parse turns text into a scheme, host, port and target, or an error text; origin()
 * and to_string() write those parts back, and resolve() applies a reference to a parsed base and
 * is compared through to_string(). Since the parts are stored in normal form, the expected text
 * often differs from the input. The header tests cover lookup by name and the characters that
 * names and values may hold.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using http::Url;

// One row of the parse table. A row that expects an error fills the URL parts with empty values,
// which are not compared; a row that expects success leaves out the error.
struct ParseCase {
  std::string input;
  // Either the pieces of the URL, or the error text.
  std::string scheme, host;
  unsigned port = 0;
  // The path and the query as they go into a request: the fragment is dropped, an empty path
  // becomes "/", and spaces and non-ASCII bytes are percent-encoded, so "/caf\xc3\xa9 x" gives
  // "/caf%C3%A9%20x".
  std::string target;
  std::string error = {};
};

// Scheme and host come out in lower case while the target keeps its case. A missing or empty port
// becomes the scheme's own, 80 or 443. An IPv6 host is stored without its brackets, and dot
// segments are already removed, so "/a/./b/../c" gives "/a/c". A lone "?" is kept, as "/?".
TEST(UrlTest, ParsesAbsoluteHttpAddresses) {
  const std::vector<ParseCase> cases = {
      {"http://example.com", "http", "example.com", 80, "/"},
      {"HTTPS://Example.COM:8443/a/B?x=Y#frag", "https", "example.com", 8443, "/a/B?x=Y"},
      {"http://example.com:80/", "http", "example.com", 80, "/"},
      {"https://example.com:443", "https", "example.com", 443, "/"},
      {"http://example.com:/p", "http", "example.com", 80, "/p"},
      {"http://[::1]:8080/x", "http", "::1", 8080, "/x"},
      {"http://[2001:DB8::1]/", "http", "2001:db8::1", 80, "/"},
      {"http://h/a/./b/../c", "http", "h", 80, "/a/c"},
      {"http://h/?", "http", "h", 80, "/?"},
      {"http://h?q=1", "http", "h", 80, "/?q=1"},
      {"http://h#f?x", "http", "h", 80, "/"},
      {"http://h/caf\xc3\xa9 x?q=\xc3\xa9", "http", "h", 80, "/caf%C3%A9%20x?q=%C3%A9"},
      {"http://h:65535/", "http", "h", 65535, "/"},
      {"http://my_host-1.local./", "http", "my_host-1.local.", 80, "/"},
      {"", "", "", 0, "", "relative URL without a base"},
      {"/relative", "", "", 0, "", "relative URL without a base"},
      {"example.com/x", "", "", 0, "", "relative URL without a base"},
      {"ftp://h/", "", "", 0, "", "unsupported URL scheme: ftp"},
      {"Mailto:someone", "", "", 0, "", "unsupported URL scheme: mailto"},
      {"http://user:secret@h/", "", "", 0, "", "invalid URL: user info is not supported"},
      {"http://@h/", "", "", 0, "", "invalid URL: user info is not supported"},
      {"http:///x", "", "", 0, "", "invalid URL: empty host"},
      {"http://:80/", "", "", 0, "", "invalid URL: empty host"},
      {"http:h", "", "", 0, "", "invalid URL: expected \"//\" after the scheme"},
      {"http://h:65536/", "", "", 0, "", "invalid URL: invalid port number"},
      {"http://h:8a/", "", "", 0, "", "invalid URL: invalid port number"},
      {"http://h:+80/", "", "", 0, "", "invalid URL: invalid port number"},
      {"http://[::1/", "", "", 0, "", "invalid URL: unterminated IPv6 address"},
      {"http://[zz::1]/", "", "", 0, "", "invalid URL: invalid IPv6 address"},
      {"http://[::1]x/", "", "", 0, "", "invalid URL: invalid IPv6 address"},
      {"http://[fe80::1%25eth0]/", "", "", 0, "", "invalid URL: invalid IPv6 address"},
      {"http://exa mple.com/", "", "", 0, "", "invalid URL: invalid host"},
      {"http://h\xc3\xa9/", "", "", 0, "", "invalid URL: invalid host"},
      {"http://h/a\nb", "", "", 0, "", "invalid URL: invalid character"},
      {"http://h/?a\x7f", "", "", 0, "", "invalid URL: invalid character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    // A filled error text marks a row that must fail. The ASSERT comes before error() is read, and
    // the continue keeps the checks below away from a result that holds no URL.
    if (!c.error.empty()) {
      ASSERT_FALSE(url.ok());
      EXPECT_EQ(url.error(), c.error);
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
  }
}

// Whether a port is the default depends on the scheme: 80 is left out for http but written for
// https, and 443 the other way round. The brackets around an IPv6 host, absent from the stored
// host, come back in both texts, and to_string() is the origin followed by the target.
TEST(UrlTest, OriginLeavesOutTheDefaultPort) {
  struct Case {
    std::string input, origin, text;
  };
  const std::vector<Case> cases = {
      {"https://Example.com:443/x?y", "https://example.com", "https://example.com/x?y"},
      {"http://h:8080", "http://h:8080", "http://h:8080/"},
      {"http://[::1]:80/a", "http://[::1]", "http://[::1]/a"},
      {"https://[::1]:8443", "https://[::1]:8443", "https://[::1]:8443/"},
      {"https://h:80/", "https://h:80", "https://h:80/"},
      {"http://h:443/", "http://h:443", "http://h:443/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->origin(), c.origin);
    EXPECT_EQ(url->to_string(), c.text);
  }
}

// The examples of RFC 3986 section 5.4, with "http://g" written as its to_string()
// "http://g/", and the references this client cannot follow turned into errors.
TEST(UrlTest, ResolvesReferencesAsRfc3986) {
  struct Case {
    std::string reference, expected;
    std::string error = {};
  };
  // A relative path replaces what follows the last slash of the base path "/b/c/d;p": "../g"
  // becomes "/b/c/../g" and then "/b/g". Extra ".." steps stop at the root, so "../../../g" gives
  // "/g". Dots in a query are left alone. "?y" keeps the base path and replaces its query, while
  // "" and "#s" keep both.
  const std::vector<Case> cases = {
      {"g:h", "", "unsupported URL scheme: g"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g"},
      {"g#s/../x", "http://a/b/c/g"},
      {"http:g", "", "invalid URL: expected \"//\" after the scheme"},
      {"HTTPS://Other.example:8443/x", "https://other.example:8443/x"},
      {"//other:81/p?q", "http://other:81/p?q"},
      {"//user@other/", "", "invalid URL: user info is not supported"},
      {"caf\xc3\xa9", "http://a/b/c/caf%C3%A9"},
  };
  // The base has a parameter and a query, so the rows show when each is kept and when it is
  // dropped.
  auto base = Url::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto url = base->resolve(c.reference);
    if (!c.error.empty()) {
      ASSERT_FALSE(url.ok());
      EXPECT_EQ(url.error(), c.error);
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->to_string(), c.expected);
  }
}

// A reference that is only a path keeps the base's host and port. One that starts with "//" takes
// just the scheme from the base, so "//k/z" gets the default https port. A base without a path
// counts as "/", which is why "next" gives "/next".
TEST(UrlTest, ResolveKeepsTheBaseAuthority) {
  struct Case {
    std::string base, reference, expected;
  };
  const std::vector<Case> cases = {
      {"http://[::1]:8080/a/b", "c", "http://[::1]:8080/a/c"},
      {"https://h:8443/a/b?x", "/c?y", "https://h:8443/c?y"},
      {"https://h/", "//k/z", "https://k/z"},
      {"https://h", "next", "https://h/next"},
  };
  for (const auto& c : cases) {
    // Names both halves, since the base differs from row to row here.
    SCOPED_TRACE(c.base + " + " + c.reference);
    auto base = Url::parse(c.base);
    ASSERT_TRUE(base.ok());
    auto url = base->resolve(c.reference);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->to_string(), c.expected);
  }
}

// Of two headers with the same name the first in the list wins, whatever its case: "Set-Cookie"
// finds the "a=1" stored under "set-cookie". The whole name must match, so "Content-Typ" finds
// nothing, and a missing header gives nullopt rather than an empty string.
TEST(HeaderTest, FindHeaderComparesNamesWithoutCase) {
  const http::Headers headers = {{"Content-Type", "text/plain"}, {"set-cookie", "a=1"}, {"Set-Cookie", "b=2"}};
  EXPECT_EQ(http::find_header(headers, "content-type"), "text/plain");
  EXPECT_EQ(http::find_header(headers, "CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(http::find_header(headers, "Set-Cookie"), "a=1");
  EXPECT_EQ(http::find_header(headers, "Content-Length"), std::nullopt);
  EXPECT_EQ(http::find_header(headers, "Content-Typ"), std::nullopt);
  EXPECT_EQ(http::find_header({}, "x"), std::nullopt);
}

TEST(HeaderTest, NamesAreTokens) {
  const std::vector<std::string> good = {"Content-Type", "x", "1", "X-a_b.c~!#$%&'*+^`|"};
  // The last name is built with its length, 3. From the literal alone the string would stop at the
  // NUL and be "a", which is a valid name.
  const std::vector<std::string> bad = {"",    "a b", "a:b", "a\tb", "caf\xc3\xa9", "a(b)", "a\"b",
                                        "a/b", "a,b", "a;b", "a=b", "{a}",         "a\r",  std::string("a\0b", 3)};
  for (const auto& name : good) EXPECT_TRUE(http::check_header_name(name).ok()) << name;
  for (const auto& name : bad) {
    auto r = http::check_header_name(name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "invalid HTTP header name");
  }
}

// Bytes from 0x80 up are accepted as they are, and so are an empty value and blanks at either end.
TEST(HeaderTest, ValuesHoldNoControlCharacterButTab) {
  const std::vector<std::string> good = {"", "text/plain; q=0.5", "a\tb", "\x80\xff", "~ !\"", " padded "};
  std::vector<std::string> bad;
  // Covers the 31 control characters below the space other than tab, each between two letters so
  // that it is not at an end of the value. The NUL of the first round is kept, because the string
  // is built by count.
  for (int c = 0; c < 32; ++c) {
    if (c != '\t') bad.push_back("a" + std::string(1, static_cast<char>(c)) + "b");
  }
  bad.push_back("\x7f");
  // A CR LF inside a value would end the header field, and the rest would be read as a header of
  // its own.
  bad.push_back("line\r\nInjected: 1");
  for (const auto& value : good) EXPECT_TRUE(http::check_header_value(value).ok()) << value;
  for (const auto& value : bad) {
    auto r = http::check_header_value(value);
    // Printed through PrintToString, which escapes the control characters that would otherwise
    // garble the message.
    ASSERT_FALSE(r.ok()) << testing::PrintToString(value);
    EXPECT_EQ(r.error(), "failed to parse header value");
  }
}

}  // namespace
