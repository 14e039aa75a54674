#include "crashreport/envelope.hpp"

namespace crashreport {

std::string make_envelope(const nlohmann::json& event, const Dsn& dsn, std::string_view sent_at) {
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  nlohmann::json head = nlohmann::json::object();
  if (event.contains("event_id")) head["event_id"] = event["event_id"];
  // The DSN without its secret key, as the service expects it here.
  std::string public_dsn = dsn.scheme + "://" + dsn.public_key + "@" + dsn.host;
  if (dsn.port != 0) {
    // Appended piece by piece: g++ 12 takes `"text" + std::string` for an overlapping copy.
    public_dsn += ':';
    public_dsn += std::to_string(dsn.port);
  }
  head["dsn"] = public_dsn + dsn.path_prefix + "/" + dsn.project_id;
  head["sent_at"] = std::string(sent_at);
  std::string payload = event.dump(-1, ' ', false, replace);
  nlohmann::json item = {{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
  return head.dump(-1, ' ', false, replace) + "\n" + item.dump() + "\n" + payload + "\n";
}

}  // namespace crashreport
