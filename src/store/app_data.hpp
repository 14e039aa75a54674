#pragma once
// The whole persisted configuration: the document held in "app_state.json".

#include <vector>

#include "jsonio/read.hpp"
#include "jsonio/write.hpp"
#include "store/records.hpp"
#include "store/server_config.hpp"

namespace store {

struct AppData {
  std::vector<ServerConfig> servers;
  UiPrefs ui;
  std::vector<SavedInput> saved_inputs;
  std::vector<Flag> flags;
  ProxyConfig proxy;
  AutoRestoreConfig auto_restore;
  bool operator==(const AppData&) const = default;
};

jsonio::ordered_json to_json(const AppData& d);
jsonio::Status read(const jsonio::Value& v, AppData& out);

}  // namespace store
