#pragma once
// A configured MCP server: its id and name with the transport flattened into the same
// JSON object under the tag key "transport". Only the names of environment variables
// and headers live here; their values are secrets and live in the vault.

#include <string>
#include <variant>
#include <vector>

#include "jsonio/read.hpp"
#include "jsonio/write.hpp"

namespace store {

enum class AuthKind { None, Bearer, OAuth };

const char* auth_kind_name(AuthKind kind);

struct TransportConfig {
  struct Stdio {
    std::string command;
    std::vector<std::string> args;
    std::vector<std::string> env_keys;
    bool operator==(const Stdio&) const = default;
  };
  struct Http {
    std::string url;
    AuthKind auth = AuthKind::None;
    std::vector<std::string> header_names;
    // Kept and edited for the proxy; no upstream connection sends these.
    std::vector<std::string> passthrough_headers;
    bool operator==(const Http&) const = default;
  };

  std::variant<Stdio, Http> value;

  bool is_stdio() const { return std::holds_alternative<Stdio>(value); }
  const Stdio* stdio() const { return std::get_if<Stdio>(&value); }
  const Http* http() const { return std::get_if<Http>(&value); }
  // "stdio" or "http": the tag value, also the transport label shown to the user.
  const char* label() const { return is_stdio() ? "stdio" : "http"; }

  bool operator==(const TransportConfig&) const = default;
};

struct ServerConfig {
  std::string id;
  std::string name;
  TransportConfig transport;
  bool operator==(const ServerConfig&) const = default;
};

// Appends "transport" and the variant's keys, in their writing order.
void write_transport_members(const TransportConfig& t, jsonio::ordered_json& out);
jsonio::ordered_json to_json(const TransportConfig& t);
jsonio::ordered_json to_json(const ServerConfig& s);

// Reads the tag and the variant's keys from `members`, skipping every other key.
jsonio::Status read_transport_members(const std::vector<const jsonio::Member*>& members, jsonio::Pos end,
                                      TransportConfig& out);
jsonio::Status read(const jsonio::Value& v, TransportConfig& out);
jsonio::Status read(const jsonio::Value& v, ServerConfig& out);

}  // namespace store
