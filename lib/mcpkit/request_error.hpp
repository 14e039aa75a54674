#pragma once
// Why one request to a peer failed. The display texts are shown to users (and, behind
// "protocol: ", in failed commands), so they are fixed.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "mcpkit/message.hpp"

namespace mcpkit {

struct RequestError {
  struct Rpc {              // the peer answered with an error
    ErrorObject error;
  };
  struct UnexpectedResponse {};  // the answer is not of the kind the request expects
  struct SendFailed {       // the transport refused the message
    std::string reason;
  };
  struct TransportClosed {};
  struct Cancelled {
    std::optional<std::string> reason;
  };
  struct Timeout {
    std::chrono::milliseconds limit;
  };

  std::variant<Rpc, UnexpectedResponse, SendFailed, TransportClosed, Cancelled, Timeout> kind;

  // "Mcp error: {code}: {message}({data})", "Unexpected response type",
  // "Transport send error: {}", "Transport closed", "task cancelled for reason {}",
  // "request timeout after {}" (ISO 8601 duration).
  std::string display() const;

  bool is_transport_failure() const {
    return std::holds_alternative<SendFailed>(kind) || std::holds_alternative<TransportClosed>(kind);
  }
  bool is_timeout() const { return std::holds_alternative<Timeout>(kind); }
  const ErrorObject* rpc() const {
    const auto* r = std::get_if<Rpc>(&kind);
    return r ? &r->error : nullptr;
  }

  static RequestError rpc(ErrorObject e) { return {Rpc{std::move(e)}}; }
  static RequestError closed() { return {TransportClosed{}}; }
  static RequestError send_failed(std::string why) { return {SendFailed{std::move(why)}}; }
  static RequestError cancelled(std::optional<std::string> why) { return {Cancelled{std::move(why)}}; }
  static RequestError timeout(std::chrono::milliseconds limit) { return {Timeout{limit}}; }
  static RequestError unexpected() { return {UnexpectedResponse{}}; }
};

// "PT10S", "PT1.5S", "PT0.001S": seconds with as many decimals as needed.
std::string iso8601_duration(std::chrono::milliseconds d);

}  // namespace mcpkit
