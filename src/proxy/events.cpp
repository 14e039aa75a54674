#include "proxy/events.hpp"

namespace proxy {

// Built member by member in the order the page's flow list reads them; ordered_json keeps it.
jsonio::ordered_json to_json(const FlowSummary& f) {
  jsonio::ordered_json j = jsonio::ordered_json::object();
  j["id"] = f.id;
  j["tsMs"] = f.ts_ms;
  j["serverId"] = jsonio::text_or_null(f.server_id);
  j["serverName"] = f.server_name;
  j["slug"] = f.slug;
  j["client"] = f.client;
  j["method"] = f.method;
  j["status"] = f.status;
  j["ms"] = f.ms;
  j["timing"] = jsonio::ordered_json::array({f.timing[0], f.timing[1], f.timing[2]});
  j["tokens"] = f.tokens;
  j["direction"] = f.direction;
  return j;
}

}  // namespace proxy
