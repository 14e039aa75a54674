#include "commands/server_status.hpp"

#include <cctype>

namespace commands {

namespace {

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

// A real 401 answer, not a port, a path or an id that happens to hold the digits: the
// transports report statuses as "HTTP status 401".
bool says_unauthorized(std::string_view text) { return contains(text, "Auth required") || contains(text, "HTTP status 401"); }

// The OS "not found" error itself, not error 22 or 20 that start with the same digit.
bool says_not_found(std::string_view text) {
  return contains(text, "No such file or directory") || contains(text, "(os error 2)");
}

std::string with_details(std::string_view sentence, std::string_view error) {
  std::string out(sentence);
  out += "\n\ndetails: ";
  out += error;
  return out;
}

}  // namespace

jsonio::ordered_json to_json(const ServerStatusEvent& e) {
  jsonio::ordered_json j = jsonio::ordered_json::object();
  j["id"] = e.id;
  j["status"] = e.status;
  if (e.transport) j["transport"] = *e.transport;
  return j;
}

void emit_status_with_transport(AppHandle& app, std::string_view id, std::string_view status,
                                std::optional<std::string> transport) {
  ServerStatusEvent event{std::string(id), std::string(status), std::move(transport)};
  (void)app.emit("server-status", to_json(event));
}

std::string map_connect_error(std::string_view error) {
  if (says_unauthorized(error))
    return with_details("Authentication required \xE2\x80\x94 the server rejected the credentials.", error);
  if (contains(error, "timed out")) return std::string(error);
  if (contains(error, "Connection refused") || contains(error, "dns error") || contains(error, "error trying to connect"))
    return with_details("Could not reach the server \xE2\x80\x94 check the URL.", error);
  if (says_not_found(error))
    return with_details("Command not found \xE2\x80\x94 check the command name (it must be on your PATH).", error);
  return std::string(error);
}

}  // namespace commands
