#pragma once
// One proxied server as the route table holds it. It never leaves the back end.

#include <string>

namespace proxy {

struct ServerRoute {
  std::string id;
  std::string name;
  std::string slug;
  std::string transport;  // "stdio" or "http"
  std::string status;     // "connected" or "disconnected" when the table was built
  bool operator==(const ServerRoute&) const = default;
};

}  // namespace proxy
