#pragma once
#include <string>

namespace mcp {

// The connection manager's error: "not connected: {id}", "transport: {}", "protocol: {}".
struct McpError {
  enum class Kind { NotConnected, Transport, Protocol };
  Kind kind;
  std::string text;

  std::string display() const {
    switch (kind) {
      case Kind::NotConnected: return "not connected: " + text;
      case Kind::Transport: return "transport: " + text;
      case Kind::Protocol: return "protocol: " + text;
    }
    return text;
  }
  static McpError not_connected(std::string id) { return {Kind::NotConnected, std::move(id)}; }
  static McpError transport(std::string t) { return {Kind::Transport, std::move(t)}; }
  static McpError protocol(std::string t) { return {Kind::Protocol, std::move(t)}; }
};

}  // namespace mcp
