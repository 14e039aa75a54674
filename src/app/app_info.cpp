#include "app/app_info.hpp"

namespace app {

AppInfo app_info() { return {"MCP Zarvo", "1.0.2", "linux", "x86_64"}; }

jsonio::ordered_json to_json(const AppInfo& info) {
  jsonio::ordered_json o = jsonio::ordered_json::object();
  o["name"] = info.name;
  o["version"] = info.version;
  o["platform"] = info.platform;
  o["arch"] = info.arch;
  return o;
}

}  // namespace app
