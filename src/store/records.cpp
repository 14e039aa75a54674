#include "store/records.hpp"

namespace store {

std::string ProxyConfig::effective_host() const {
  if (host_mode == "custom" && !custom_host.empty()) return custom_host;
  if (host_mode == "any") return "0.0.0.0";
  return "127.0.0.1";
}

namespace {

// Reads into a default-constructed record and replaces `out` only on success, so a
// failed read never leaves a half-filled record behind.
template <class T, class Declare>
jsonio::Status read_record(const jsonio::Value& v, T& out, const char* expected, Declare declare) {
  T rec{};
  jsonio::StructReader r(expected);
  declare(r, rec);
  if (auto s = r.read_object(v); !s) return s;
  out = std::move(rec);
  return {};
}

}  // namespace

jsonio::ordered_json to_json(const UiPrefs& p) {
  jsonio::ordered_json o = jsonio::ordered_json::object();
  o["contextBudgetTokens"] = p.context_budget_tokens;
  o["railCollapsed"] = p.rail_collapsed;
  o["explorerCollapsed"] = p.explorer_collapsed;
  o["fitWidth"] = p.fit_width;
  o["theme"] = p.theme;
  o["textScale"] = p.text_scale;
  o["lineSpacing"] = p.line_spacing;
  o["autoUpdate"] = p.auto_update;
  o["reconnectOnLaunch"] = p.reconnect_on_launch;
  o["crashReports"] = p.crash_reports;
  o["analytics"] = p.analytics;
  return o;
}

jsonio::Status read(const jsonio::Value& v, UiPrefs& out) {
  return read_record(v, out, "struct UiPrefs", [](jsonio::StructReader& r, UiPrefs& p) {
    r.field("contextBudgetTokens", p.context_budget_tokens)
        .field("railCollapsed", p.rail_collapsed)
        .field("explorerCollapsed", p.explorer_collapsed)
        .field("fitWidth", p.fit_width)
        .field("theme", p.theme)
        .field("textScale", p.text_scale)
        .field("lineSpacing", p.line_spacing)
        .field("autoUpdate", p.auto_update)
        .field("reconnectOnLaunch", p.reconnect_on_launch)
        .field("crashReports", p.crash_reports)
        .field("analytics", p.analytics);
  });
}

jsonio::ordered_json to_json(const ProxyConfig& p) {
  jsonio::ordered_json o = jsonio::ordered_json::object();
  o["hostMode"] = p.host_mode;
  o["customHost"] = p.custom_host;
  o["port"] = p.port;
  o["auth"] = p.auth;
  return o;
}

jsonio::Status read(const jsonio::Value& v, ProxyConfig& out) {
  return read_record(v, out, "struct ProxyConfig", [](jsonio::StructReader& r, ProxyConfig& p) {
    r.field("hostMode", p.host_mode).field("customHost", p.custom_host).field("port", p.port).field("auth", p.auth);
  });
}

jsonio::ordered_json to_json(const SavedInput& s) {
  jsonio::ordered_json o = jsonio::ordered_json::object();
  o["id"] = s.id;
  o["serverId"] = s.server_id;
  o["kind"] = s.kind;
  o["item"] = s.item;
  o["name"] = s.name;
  o["argsJson"] = s.args_json;
  o["createdMs"] = s.created_ms;
  return o;
}

jsonio::Status read(const jsonio::Value& v, SavedInput& out) {
  return read_record(v, out, "struct SavedInput", [](jsonio::StructReader& r, SavedInput& s) {
    r.field("id", s.id)
        .field("serverId", s.server_id)
        .field("kind", s.kind)
        .field("item", s.item)
        .field("name", s.name)
        .field("argsJson", s.args_json)
        .field("createdMs", s.created_ms);
  });
}

jsonio::ordered_json to_json(const FlagIncludes& f) {
  jsonio::ordered_json o = jsonio::ordered_json::object();
  o["description"] = f.description;
  o["schema"] = f.schema;
  o["input"] = f.input;
  o["response"] = f.response;
  return o;
}

jsonio::Status read(const jsonio::Value& v, FlagIncludes& out) {
  return read_record(v, out, "struct FlagIncludes", [](jsonio::StructReader& r, FlagIncludes& f) {
    r.field("description", f.description).field("schema", f.schema).field("input", f.input).field("response", f.response);
  });
}

jsonio::ordered_json to_json(const Flag& f) {
  jsonio::ordered_json o = jsonio::ordered_json::object();
  o["serverId"] = f.server_id;
  o["kind"] = f.kind;
  o["item"] = f.item;
  o["note"] = f.note;
  o["includes"] = to_json(f.includes);
  o["inputSnapshot"] = jsonio::text_or_null(f.input_snapshot);
  o["responseSnapshot"] = jsonio::text_or_null(f.response_snapshot);
  return o;
}

jsonio::Status read(const jsonio::Value& v, Flag& out) {
  return read_record(v, out, "struct Flag", [](jsonio::StructReader& r, Flag& f) {
    r.field("serverId", f.server_id)
        .field("kind", f.kind)
        .field("item", f.item)
        .field("note", f.note)
        .field("includes", f.includes)
        .field("inputSnapshot", f.input_snapshot)
        .field("responseSnapshot", f.response_snapshot);
  });
}

jsonio::ordered_json to_json(const AutoRestoreConfig& a) {
  jsonio::ordered_json o = jsonio::ordered_json::object();
  o["autoConnectServers"] = a.auto_connect_servers;
  o["autoStartProxy"] = a.auto_start_proxy;
  return o;
}

jsonio::Status read(const jsonio::Value& v, AutoRestoreConfig& out) {
  return read_record(v, out, "struct AutoRestoreConfig", [](jsonio::StructReader& r, AutoRestoreConfig& a) {
    r.field("autoConnectServers", a.auto_connect_servers).field("autoStartProxy", a.auto_start_proxy);
  });
}

}  // namespace store
