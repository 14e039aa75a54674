// What the server role reads of a request's parameters, and the split of a prefixed tool or
// prompt name. The first byte picks a method; the rest is the parameters' JSON text, and
// also a name to split. Neither may crash, a refusal is always -32602 "Invalid params: ",
// and a split always gives back the name it was given.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcpkit/server_params.hpp"
#include "proxy/handler/prefixed_name.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::array<std::string_view, 13> kMethods{
    "initialize",     "tools/list",          "prompts/list",          "resources/list",     "resources/templates/list",
    "tools/call",     "prompts/get",         "resources/read",        "resources/subscribe", "resources/unsubscribe",
    "completion/complete", "logging/setLevel", "notifications/unknown"};

const std::vector<proxy::ServerRoute> kRoutes = {
    {"s1", "Alpha", "alpha", "stdio", "connected"},
    {"s2", "Alpha", "alpha-2", "stdio", "connected"},
    {"s3", "", "server", "http", "disconnected"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view method = kMethods[data[0] % kMethods.size()];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  auto params = nlohmann::json::parse(rest, nullptr, false);
  if (!params.is_discarded()) {
    auto refused = mcpkit::check_params(method, params);
    if (refused) {
      check(refused->code == -32602);
      check(refused->message.starts_with("Invalid params: "));
    } else {
      check(params.is_object());
    }
  }

  auto split = proxy::handler::split_prefixed(kRoutes, "tool", rest);
  if (split) {
    check(split->first.slug + "__" + split->second == rest);
  } else {
    check(split.error().code == -32602);
    check(split.error().message == "unknown tool '" + std::string(rest) + "': expected '{slug}__{tool}'");
  }
  return 0;
}
