#pragma once
// The plain records of the persisted configuration. Each has one JSON form: every key
// always written in the order declared here, keys read in any order with defaults for
// the missing ones (see jsonio::StructReader for the shared reading rules).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jsonio/read.hpp"
#include "jsonio/write.hpp"

namespace store {

// Preferences; the back end interprets only the two telemetry switches.
struct UiPrefs {
  std::uint64_t context_budget_tokens = 200000;
  bool rail_collapsed = false;
  bool explorer_collapsed = false;
  bool fit_width = true;
  std::string theme = "auto";
  std::uint32_t text_scale = 100;
  std::string line_spacing = "normal";
  bool auto_update = true;
  bool reconnect_on_launch = true;
  bool crash_reports = true;
  bool analytics = false;
  bool operator==(const UiPrefs&) const = default;
};

// Settings of the local proxy. Any text is accepted here; the proxy's settings command
// checks the values before it stores them.
struct ProxyConfig {
  std::string host_mode = "loopback";
  std::string custom_host;
  std::uint16_t port = 8787;
  std::string auth = "bearer";

  // The address the proxy binds and shows: the custom host, "0.0.0.0" for "any", and
  // "127.0.0.1" otherwise. A "custom" mode with no host yet stays on loopback, so a
  // half-finished setting never exposes the proxy on every interface.
  std::string effective_host() const;

  bool operator==(const ProxyConfig&) const = default;
};

// Saved arguments of one tool or prompt; "argsJson" is kept verbatim, never parsed.
struct SavedInput {
  std::string id;
  std::string server_id;
  std::string kind;
  std::string item;
  std::string name;
  std::string args_json;
  std::uint64_t created_ms = 0;
  bool operator==(const SavedInput&) const = default;
};

struct FlagIncludes {
  bool description = false;
  bool schema = false;
  bool input = false;
  bool response = false;
  bool operator==(const FlagIncludes&) const = default;
};

// A flag on one catalog item, identified by (server_id, kind, item).
struct Flag {
  std::string server_id;
  std::string kind;
  std::string item;
  std::string note;
  FlagIncludes includes;
  std::optional<std::string> input_snapshot;
  std::optional<std::string> response_snapshot;
  bool operator==(const Flag&) const = default;
};

struct AutoRestoreConfig {
  std::vector<std::string> auto_connect_servers;
  bool auto_start_proxy = false;
  bool operator==(const AutoRestoreConfig&) const = default;
};

jsonio::ordered_json to_json(const UiPrefs& p);
jsonio::ordered_json to_json(const ProxyConfig& p);
jsonio::ordered_json to_json(const SavedInput& s);
jsonio::ordered_json to_json(const FlagIncludes& f);
jsonio::ordered_json to_json(const Flag& f);
jsonio::ordered_json to_json(const AutoRestoreConfig& a);

jsonio::Status read(const jsonio::Value& v, UiPrefs& out);
jsonio::Status read(const jsonio::Value& v, ProxyConfig& out);
jsonio::Status read(const jsonio::Value& v, SavedInput& out);
jsonio::Status read(const jsonio::Value& v, FlagIncludes& out);
jsonio::Status read(const jsonio::Value& v, Flag& out);
jsonio::Status read(const jsonio::Value& v, AutoRestoreConfig& out);

}  // namespace store
