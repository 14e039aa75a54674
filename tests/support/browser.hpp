#pragma once
// The browser of a sign-in in tests: opening the authorization address follows the
// authorization server's redirect back to the loopback listener, as a browser does.

#include <stdexcept>
#include <string>

#include "http/client.hpp"
#include "rt/runtime.hpp"

namespace testing_support {

struct BrowserVisit {
  unsigned status = 0;
  std::string body;
};

inline BrowserVisit visit(rt::Runtime& rt, const std::string& address) {
  return rt.block_on([](rt::Runtime* r, std::string a) -> boost::asio::awaitable<BrowserVisit> {
    auto client = std::make_shared<http::Client>(r->executor());
    auto url = http::Url::parse(a);
    if (!url) throw std::runtime_error(url.error());
    http::Request get;
    get.url = *url;
    auto response = co_await client->send(std::move(get));
    if (!response) throw std::runtime_error("browser: " + response.error());
    std::unique_ptr<http::Response>& answer = *response;
    auto body = co_await answer->read_all(1 << 20);
    if (!body) throw std::runtime_error("browser: " + body.error());
    co_return BrowserVisit{answer->status(), std::move(*body)};
  }(&rt, address));
}

}  // namespace testing_support
