#include "app/app_info.hpp"

namespace app {

AppInfo app_info() { return {"MCP Zarvo", "1.0.2", "linux", "x86_64"}; }

jsonio::ordered_json to_json(const AppInfo& info) {
  return {{"name", info.name}, {"version", info.version}, {"platform", info.platform}, {"arch", info.arch}};
}

}  // namespace app
