/*
 * Converts the configuration records to and from JSON and turns the proxy's host settings into an
 * address. Every public to_json goes through write_record and every public read through
 * read_record. Both walk the record with its each_field list, passing a callback that either
 * stores the value under its key or registers the field with the reader. The key names and their
 * order therefore live in those lists alone.
 */
#include "store/records.hpp"

#include <concepts>
#include <type_traits>

namespace store {

std::string ProxyConfig::effective_host() const {
  if (host_mode == "custom" && !custom_host.empty()) return custom_host;
  if (host_mode == "any") return "0.0.0.0";
  return "127.0.0.1";
}

namespace {

// Each record's fields, named as in its JSON form and in the order they are written: one
// list per record serves both writing and reading, so the two cannot drift apart. `R` is the
// record, const when it is written.

template <class R, class Field>
  requires std::same_as<std::remove_const_t<R>, UiPrefs>
void each_field(R& p, Field&& field) {
  field("contextBudgetTokens", p.context_budget_tokens);
  field("railCollapsed", p.rail_collapsed);
  field("explorerCollapsed", p.explorer_collapsed);
  field("fitWidth", p.fit_width);
  field("theme", p.theme);
  field("textScale", p.text_scale);
  field("lineSpacing", p.line_spacing);
  field("autoUpdate", p.auto_update);
  field("reconnectOnLaunch", p.reconnect_on_launch);
  field("crashReports", p.crash_reports);
  field("analytics", p.analytics);
}

// The constraint strips const, so one overload matches both the record being read and the const
// record being written. Without the constraints these templates would share one signature and
// clash.
template <class R, class Field>
  requires std::same_as<std::remove_const_t<R>, ProxyConfig>
void each_field(R& p, Field&& field) {
  field("hostMode", p.host_mode);
  field("customHost", p.custom_host);
  field("port", p.port);
  field("auth", p.auth);
}

template <class R, class Field>
  requires std::same_as<std::remove_const_t<R>, SavedInput>
void each_field(R& s, Field&& field) {
  field("id", s.id);
  field("serverId", s.server_id);
  field("kind", s.kind);
  field("item", s.item);
  field("name", s.name);
  field("argsJson", s.args_json);
  field("createdMs", s.created_ms);
}

template <class R, class Field>
  requires std::same_as<std::remove_const_t<R>, FlagIncludes>
void each_field(R& f, Field&& field) {
  field("description", f.description);
  field("schema", f.schema);
  field("input", f.input);
  field("response", f.response);
}

template <class R, class Field>
  requires std::same_as<std::remove_const_t<R>, Flag>
void each_field(R& f, Field&& field) {
  field("serverId", f.server_id);
  field("kind", f.kind);
  field("item", f.item);
  field("note", f.note);
  // A nested record: writing it picks the FlagIncludes overload of value_of, which comes back
  // through to_json to write_record.
  field("includes", f.includes);
  field("inputSnapshot", f.input_snapshot);
  field("responseSnapshot", f.response_snapshot);
}

template <class R, class Field>
  requires std::same_as<std::remove_const_t<R>, AutoRestoreConfig>
void each_field(R& a, Field&& field) {
  field("autoConnectServers", a.auto_connect_servers);
  field("autoStartProxy", a.auto_start_proxy);
}

// A field's JSON value: a nested record as its own object, a missing text as null.
template <class T>
jsonio::ordered_json value_of(const T& v) {
  // Relies on an implicit conversion from the field's type to JSON. A type without one needs its
  // own overload, as below.
  return v;
}
jsonio::ordered_json value_of(const FlagIncludes& f) { return to_json(f); }
// Has to be declared before write_record: for a std::optional argument, the later lookup at
// instantiation searches only namespace std and would not find it here.
jsonio::ordered_json value_of(const std::optional<std::string>& s) { return jsonio::text_or_null(s); }

template <class R>
jsonio::ordered_json write_record(const R& rec) {
  jsonio::ordered_json o = jsonio::ordered_json::object();
  each_field(rec, [&o](const char* key, const auto& v) { o[key] = value_of(v); });
  return o;
}

// Reads into a default-constructed record and replaces `out` only on success, so a
// failed read never leaves a half-filled record behind.
template <class R>
jsonio::Status read_record(const jsonio::Value& v, R& out, const char* expected) {
  R rec{};
  jsonio::StructReader r(expected);
  // Only registers references to the fields of `rec`; the values arrive in read_object. So `rec`
  // must stay in place until that call is done.
  each_field(rec, [&r](const char* key, auto& field) { r.field(key, field); });
  if (auto s = r.read_object(v); !s) return s;
  out = std::move(rec);
  return {};
}

}  // namespace

// These overloads give the private templates their public entry points. A new record needs an
// each_field list, a line here and one among the readers below.
jsonio::ordered_json to_json(const UiPrefs& p) { return write_record(p); }
jsonio::ordered_json to_json(const ProxyConfig& p) { return write_record(p); }
jsonio::ordered_json to_json(const SavedInput& s) { return write_record(s); }
jsonio::ordered_json to_json(const FlagIncludes& f) { return write_record(f); }
jsonio::ordered_json to_json(const Flag& f) { return write_record(f); }
jsonio::ordered_json to_json(const AutoRestoreConfig& a) { return write_record(a); }

jsonio::Status read(const jsonio::Value& v, UiPrefs& out) { return read_record(v, out, "struct UiPrefs"); }
jsonio::Status read(const jsonio::Value& v, ProxyConfig& out) { return read_record(v, out, "struct ProxyConfig"); }
jsonio::Status read(const jsonio::Value& v, SavedInput& out) { return read_record(v, out, "struct SavedInput"); }
jsonio::Status read(const jsonio::Value& v, FlagIncludes& out) { return read_record(v, out, "struct FlagIncludes"); }
jsonio::Status read(const jsonio::Value& v, Flag& out) { return read_record(v, out, "struct Flag"); }
jsonio::Status read(const jsonio::Value& v, AutoRestoreConfig& out) {
  return read_record(v, out, "struct AutoRestoreConfig");
}

}  // namespace store
