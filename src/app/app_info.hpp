#pragma once
// "app_info": what the page shows about this build.

#include <string>

#include "jsonio/write.hpp"

namespace app {

struct AppInfo {
  std::string name;
  std::string version;
  std::string platform;
  std::string arch;
};

// Fixed values of this build; reads no state.
AppInfo app_info();
// Keys in the order "name", "version", "platform", "arch".
jsonio::ordered_json to_json(const AppInfo& info);

}  // namespace app
