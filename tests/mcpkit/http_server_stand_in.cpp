// Until the HTTP server lands: the three small helpers of http/server.hpp the transport
// uses, as that header states them. Removed once the real ones are merged.
#include "http/server.hpp"

namespace http {

ServerResponse ServerResponse::with_body(unsigned status, std::string content_type, std::string body) {
  ServerResponse r;
  r.status = status;
  r.headers.push_back({"Content-Type", std::move(content_type)});
  r.body = std::move(body);
  return r;
}

std::string sse_event(std::string_view data, std::string_view id, std::string_view event,
                      std::optional<std::chrono::milliseconds> retry) {
  std::string out;
  if (!event.empty()) out += "event: " + std::string(event) + "\n";
  if (!id.empty()) out += "id: " + std::string(id) + "\n";
  if (retry) out += "retry: " + std::to_string(retry->count()) + "\n";
  std::size_t start = 0;
  for (;;) {
    auto end = data.find_first_of("\r\n", start);
    out += "data: " + std::string(data.substr(start, end == data.npos ? data.npos : end - start)) + "\n";
    if (end == data.npos) break;
    start = end + ((data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2 : 1);
  }
  return out + "\n";
}

std::string sse_comment(std::string_view text) { return ": " + std::string(text) + "\n\n"; }

}  // namespace http
