/*
 * Checks a request's parameters against the rules of its method and turns the first mismatch into
 * an error answer. check_params takes the parameters through three stages: they must be an object,
 * then "_meta" is checked, then method_problem picks the rules by method name. The small helpers
 * each return the text of one problem or nothing, so a rule is a chain of early returns and a
 * later step may rely on what an earlier one proved. Nothing is modified and no state is kept
 * between calls. looks_inside stands apart from that path and has to be kept in step with the
 * rules.
 */
#include "mcpkit/server_params.hpp"

#include <array>
#include <string>

namespace mcpkit {

namespace {

using Problem = std::optional<std::string>;

ErrorObject invalid(std::string what) { return ErrorObject{kInvalidParams, "Invalid params: " + what, std::nullopt}; }

// `where` is put before the quoted key to show the nesting: a missing "name" under "clientInfo."
// reads clientInfo."name" is required. An empty string passes, since only the type is tested.
Problem need_string(const json& object, const char* key, const char* where = "") {
  auto it = object.find(key);
  if (it == object.end()) return std::string(where) + "\"" + key + "\" is required";
  if (!it->is_string()) return std::string(where) + "\"" + key + "\" must be a string";
  return std::nullopt;
}

// `is` is a json type test passed as a member pointer, and `kind` is its wording in the message.
// Only absence counts as optional: {"cursor": null} is refused, because null is not a string.
Problem optional_of(const json& object, const char* key, bool (json::*is)() const noexcept, const char* kind,
                    const char* where = "") {
  auto it = object.find(key);
  if (it == object.end() || ((*it).*is)()) return std::nullopt;
  return std::string(where) + "\"" + key + "\" must be " + kind;
}

Problem need_object(const json& object, const char* key, const char* where = "") {
  auto it = object.find(key);
  if (it == object.end()) return std::string(where) + "\"" + key + "\" is required";
  if (!it->is_object()) return std::string(where) + "\"" + key + "\" must be an object";
  return std::nullopt;
}

// An optional object whose every value is a string (prompt arguments).
Problem optional_string_map(const json& object, const char* key, const char* where = "") {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (!it->is_object()) return std::string(where) + "\"" + key + "\" must be an object";
  // An empty object passes. The message names the map but not the entry that failed.
  for (const auto& [name, value] : it->items()) {
    if (!value.is_string()) return std::string(where) + "\"" + key + "\" values must be strings";
  }
  return std::nullopt;
}

Problem meta_problem(const json& params) {
  auto it = params.find("_meta");
  if (it == params.end()) return std::nullopt;
  if (!it->is_object()) return std::string("\"_meta\" must be an object");
  auto token = it->find("progressToken");
  // The integer test goes by the stored type: 7 passes, while 7.5 and 7.0 are floating point and
  // are refused.
  if (token != it->end() && !token->is_string() && !token->is_number_integer()) {
    return std::string("\"_meta.progressToken\" must be a string or an integer");
  }
  return std::nullopt;
}

Problem initialize_problem(const json& p) {
  if (auto e = need_string(p, "protocolVersion")) return e;
  if (auto e = need_object(p, "capabilities")) return e;
  if (auto e = need_object(p, "clientInfo")) return e;
  // Indexing a const json with a missing key is undefined, so the need_object check above must
  // stay ahead of this line.
  const json& info = p["clientInfo"];
  if (auto e = need_string(info, "name", "clientInfo.")) return e;
  return need_string(info, "version", "clientInfo.");
}

Problem completion_problem(const json& p) {
  if (auto e = need_object(p, "ref")) return e;
  const json& ref = p["ref"];
  if (auto e = need_string(ref, "type", "ref.")) return e;
  // get_ref borrows the string without a copy and throws on another type; need_string has ruled
  // that out.
  const std::string& type = ref["type"].get_ref<const std::string&>();
  if (type == "ref/prompt") {
    if (auto e = need_string(ref, "name", "ref.")) return e;
  } else if (type == "ref/resource") {
    if (auto e = need_string(ref, "uri", "ref.")) return e;
  } else {
    return std::string("\"ref.type\" must be \"ref/prompt\" or \"ref/resource\"");
  }
  if (auto e = need_object(p, "argument")) return e;
  const json& argument = p["argument"];
  if (auto e = need_string(argument, "name", "argument.")) return e;
  if (auto e = need_string(argument, "value", "argument.")) return e;
  auto context = p.find("context");
  if (context == p.end()) return std::nullopt;
  if (!context->is_object()) return std::string("\"context\" must be an object");
  return optional_string_map(*context, "arguments", "context.");
}

Problem level_problem(const json& p) {
  static constexpr std::array<std::string_view, 8> kLevels{"debug", "info",     "notice", "warning",
                                                           "error", "critical", "alert",  "emergency"};
  if (auto e = need_string(p, "level")) return e;
  const std::string& level = p["level"].get_ref<const std::string&>();
  // The match is exact and case-sensitive, so "Warning" is refused. The message below repeats the
  // list by hand and must change with it.
  for (auto known : kLevels) {
    if (level == known) return std::nullopt;
  }
  return std::string("\"level\" must be one of debug, info, notice, warning, error, critical, alert, emergency");
}

Problem method_problem(std::string_view method, const json& p) {
  if (method == "initialize") return initialize_problem(p);
  if (method == "tools/list" || method == "prompts/list" || method == "resources/list" ||
      method == "resources/templates/list") {
    return optional_of(p, "cursor", &json::is_string, "a string");
  }
  if (method == "tools/call") {
    if (auto e = need_string(p, "name")) return e;
    return optional_of(p, "arguments", &json::is_object, "an object");
  }
  if (method == "prompts/get") {
    if (auto e = need_string(p, "name")) return e;
    return optional_string_map(p, "arguments");
  }
  if (method == "resources/read" || method == "resources/subscribe" || method == "resources/unsubscribe") {
    return need_string(p, "uri");
  }
  if (method == "completion/complete") return completion_problem(p);
  if (method == "logging/setLevel") return level_problem(p);
  // Members that no rule names are ignored, not refused.
  return std::nullopt;
}

}  // namespace

std::optional<ErrorObject> check_params(std::string_view method, const json& params) {
  if (!params.is_object()) return invalid("expected an object");
  // Runs before the method's rules, so a bad "_meta" is the one reported when both are wrong.
  if (auto e = meta_problem(params)) return invalid(*e);
  if (auto e = method_problem(method, params)) return invalid(*e);
  return std::nullopt;
}

// A rule that starts reading inside a further member needs that member added here. "arguments" of
// "tools/call" gives false, as its rule asks only whether it is an object.
bool looks_inside(std::string_view method, std::string_view member) {
  if (member == "_meta" || method == "initialize") return true;
  // The role's own check of a call: whether it asks for a task.
  if (method == "tools/call") return member == "task";
  return method == "completion/complete" && (member == "ref" || member == "argument" || member == "context");
}

}  // namespace mcpkit
