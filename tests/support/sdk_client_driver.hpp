#pragma once
// The SDK's own client (tests/fixtures/sdk_client.mjs) as a child process, read one JSON
// line at a time; every wait is bounded.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "rt/runtime.hpp"
#include "support/json_line_child.hpp"

namespace testing_support {

class SdkClientDriver {
 public:
  // `env` is added to the driver's environment (SDK_CLIENT_BEARER: a token it sends).
  SdkClientDriver(rt::Runtime& rt, const std::string& url, const std::string& scenario,
                  std::map<std::string, std::string> env = {})
      : child_(rt, "sdk_client.mjs", {url, scenario}, std::move(env)) {}

  nlohmann::json next() { return child_.read_line(); }
  void say(std::string line) { child_.write_line(line); }
  int exit_code() { return child_.exit_code(); }

 private:
  JsonLineChild child_;
};

}  // namespace testing_support
