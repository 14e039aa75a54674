/*
 * Words a failure by visiting its kind; a timeout's limit is written through iso8601_duration.
 */
#include "mcpkit/request_error.hpp"

namespace mcpkit {

std::string iso8601_duration(std::chrono::milliseconds d) {
  long long ms = d.count();
  std::string s = "PT" + std::to_string(ms / 1000);
  // 1050 ms leaves 50, padded to "050" and trimmed to "05", so the result is PT1.05S; without the
  // padding it would read PT1.5S. Whole seconds skip this, and 0 gives PT0S.
  if (long long frac = ms % 1000) {
    std::string f = std::to_string(frac);
    f = std::string(3 - f.size(), '0') + f;
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s + "S";
}

std::string RequestError::display() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using T = std::decay_t<decltype(k)>;
        // The last branch takes whatever kind remains, so a new kind without a `limit` fails to
        // compile here.
        if constexpr (std::is_same_v<T, Rpc>) return "Mcp error: " + k.error.display();
        else if constexpr (std::is_same_v<T, UnexpectedResponse>) return "Unexpected response type";
        else if constexpr (std::is_same_v<T, SendFailed>) return "Transport send error: " + k.reason;
        else if constexpr (std::is_same_v<T, TransportClosed>) return "Transport closed";
        else if constexpr (std::is_same_v<T, Cancelled>) return "task cancelled for reason " + k.reason.value_or("<unknown>");
        else return "request timeout after " + iso8601_duration(k.limit);
      },
      kind);
}

}  // namespace mcpkit
