#include "store/server_config.hpp"

namespace store {

const char* auth_kind_name(AuthKind kind) {
  switch (kind) {
    case AuthKind::None: return "none";
    case AuthKind::Bearer: return "bearer";
    case AuthKind::OAuth: return "oauth";
  }
  return "none";
}

namespace {

jsonio::Status read(const jsonio::Value& v, AuthKind& out) {
  auto k = jsonio::read_variant(v, {"none", "bearer", "oauth"});
  if (!k) return rt::err(std::move(k).error());
  out = static_cast<AuthKind>(*k);
  return {};
}

}  // namespace

void write_transport_members(const TransportConfig& t, jsonio::ordered_json& out) {
  out["transport"] = t.label();
  if (const auto* s = t.stdio()) {
    out["command"] = s->command;
    out["args"] = s->args;
    out["envKeys"] = s->env_keys;
  } else {
    const auto& h = *t.http();
    out["url"] = h.url;
    out["auth"] = auth_kind_name(h.auth);
    out["headerNames"] = h.header_names;
    out["passthroughHeaders"] = h.passthrough_headers;
  }
}

jsonio::ordered_json to_json(const TransportConfig& t) {
  jsonio::ordered_json out = jsonio::ordered_json::object();
  write_transport_members(t, out);
  return out;
}

jsonio::ordered_json to_json(const ServerConfig& s) {
  jsonio::ordered_json out = jsonio::ordered_json::object();
  out["id"] = s.id;
  out["name"] = s.name;
  write_transport_members(s.transport, out);
  return out;
}

jsonio::Status read_transport_members(const std::vector<const jsonio::Member*>& members, jsonio::Pos end,
                                      TransportConfig& out) {
  // The tag may stand anywhere, so find it first, then read the variant from the rest.
  std::size_t variant = 0;
  std::vector<const jsonio::Member*> rest;
  jsonio::StructReader tag("internally tagged enum TransportConfig");
  tag.custom(
         "transport",
         [&variant](const jsonio::Value& v) -> jsonio::Status {
           auto k = jsonio::read_variant(v, {"stdio", "http"});
           if (!k) return rt::err(std::move(k).error());
           variant = *k;
           return {};
         },
         true)
      .keep_rest(&rest);
  if (auto s = tag.read_members(members, end); !s) return s;

  if (variant == 0) {
    TransportConfig::Stdio st;
    jsonio::StructReader r("struct variant TransportConfig::Stdio");
    r.required("command", st.command).field("args", st.args).field("envKeys", st.env_keys);
    if (auto s = r.read_members(rest, end); !s) return s;
    out.value = std::move(st);
  } else {
    TransportConfig::Http h;
    jsonio::StructReader r("struct variant TransportConfig::Http");
    r.required("url", h.url)
        .custom("auth", [&h](const jsonio::Value& v) { return read(v, h.auth); }, false)
        .field("headerNames", h.header_names)
        .field("passthroughHeaders", h.passthrough_headers);
    if (auto s = r.read_members(rest, end); !s) return s;
    out.value = std::move(h);
  }
  return {};
}

jsonio::Status read(const jsonio::Value& v, TransportConfig& out) {
  if (v.type() != jsonio::Type::Object)
    return rt::err(jsonio::invalid_type(v, "internally tagged enum TransportConfig"));
  std::vector<const jsonio::Member*> members;
  for (const auto& m : v.members()) members.push_back(&m);
  return read_transport_members(members, v.end(), out);
}

jsonio::Status read(const jsonio::Value& v, ServerConfig& out) {
  ServerConfig s;
  std::vector<const jsonio::Member*> rest;
  jsonio::StructReader r("struct ServerConfig");
  r.required("id", s.id).required("name", s.name).keep_rest(&rest);
  if (auto st = r.read_object(v); !st) return st;
  if (auto st = read_transport_members(rest, v.end(), s.transport); !st) return st;
  out = std::move(s);
  return {};
}

}  // namespace store
