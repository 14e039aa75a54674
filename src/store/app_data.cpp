/*
 * Writes and reads the whole configuration by handing each section to the converter of its own
 * type.
 */
#include "store/app_data.hpp"

namespace store {

jsonio::ordered_json to_json(const AppData& d) {
  // Serves all three lists: the element type picks the to_json overload, and an empty list becomes
  // [].
  auto list = [](const auto& items) {
    jsonio::ordered_json a = jsonio::ordered_json::array();
    for (const auto& x : items) a.push_back(to_json(x));
    return a;
  };
  jsonio::ordered_json o = jsonio::ordered_json::object();
  o["servers"] = list(d.servers);
  o["ui"] = to_json(d.ui);
  o["saved_inputs"] = list(d.saved_inputs);
  o["flags"] = list(d.flags);
  o["proxy"] = to_json(d.proxy);
  o["auto_restore"] = to_json(d.auto_restore);
  return o;
}

jsonio::Status read(const jsonio::Value& v, AppData& out) {
  AppData d;
  jsonio::StructReader r("struct AppData");
  r.field("servers", d.servers)
      .field("ui", d.ui)
      .field("saved_inputs", d.saved_inputs)
      .field("flags", d.flags)
      .field("proxy", d.proxy)
      .field("auto_restore", d.auto_restore);
  // One bad section fails the whole read and leaves `out` untouched.
  if (auto s = r.read_object(v); !s) return s;
  out = std::move(d);
  return {};
}

}  // namespace store
