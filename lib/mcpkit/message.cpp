/*
 * Turns a peer's text into a Message and a Message back into text. Reading parses the text, then
 * message_from_json picks the kind from the members present; parse_message_keeping_result instead
 * leaves a large result as checked text in a RawJson. Writing has two routes that must agree:
 * to_json builds a value, while serialize appends the members itself in sorted key order. A
 * RawJson's view points into the string its owner holds, so the two have to travel together.
 */
#include "mcpkit/message.hpp"

#include <cassert>

#include "jsonio/lossy_check.hpp"
#include "jsonio/lossy_parser.hpp"

namespace mcpkit {
namespace {

static_assert(jsonio::kLossyMaxDepth == 128, "kTooDeep names the depth");

// Null, booleans, containers and floats such as 1.0 fall through to the last refusal.
rt::Result<RequestId, std::string> read_id(const json& j) {
  if (j.is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so 9223372036854775808 would turn
    // negative in the signed read below. It is refused here instead.
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return rt::err(std::string("request id out of range"));
    return RequestId(j.get<std::int64_t>());
  }
  if (j.is_string()) return RequestId(j.get<std::string>());
  return rt::err(std::string("request id must be an integer or a string"));
}

// Moves the value out of the message, which leaves null under the key. Absent params give an empty
// optional, but "params": null is refused like any other scalar.
rt::Result<std::optional<json>, std::string> read_params(json& j) {
  auto it = j.find("params");
  if (it == j.end()) return std::optional<json>{};
  if (!it->is_object() && !it->is_array()) return rt::err(std::string("params must be an object or an array"));
  return std::optional<json>(std::move(*it));
}

// The caller must have checked is_string() first: get_ptr gives a null pointer for any other kind,
// and it is dereferenced as it comes.
std::string take_string(json& j) { return std::move(*j.get_ptr<std::string*>()); }

}  // namespace

namespace {

std::string refusal_text(jsonio::LossyError e) {
  return std::string(e == jsonio::LossyError::TooDeep ? kTooDeep : "not valid JSON");
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

rt::Result<RawJson, std::string> RawJson::checked(std::shared_ptr<const std::string> owner, std::string_view text,
                                                  int depth) {
  auto check = jsonio::check_lossy(text, depth);
  if (!check) return rt::err(refusal_text(check.error()));
  return from_check(std::move(owner), text, *check);
}

// `text` must lie inside the string `owner` holds, and `check` must be the verdict on exactly this
// text. Having passed the check, the text has at least one character that is not blank, which is
// what stops the two trimming loops before they reach an empty view.
RawJson RawJson::from_check(std::shared_ptr<const std::string> owner, std::string_view text,
                            const jsonio::LossyCheck& check) {
  // A byte order mark would end up in the middle of a written message, so it forces a rewritten
  // copy even when nothing else does.
  const bool bom = text.starts_with("\xEF\xBB\xBF");
  if (check.repairs || check.line_breaks || bom) {
    // Written on one line as the reader would have read it.
    auto copy = std::make_shared<const std::string>(jsonio::compact_lossy(text));
    // The view points at the string on the heap, not at the pointer, so it still holds after
    // `copy` is moved.
    std::string_view view(*copy);
    return RawJson(std::move(copy), view, check.string_members);
  }
  while (is_blank(text.front())) text.remove_prefix(1);
  while (is_blank(text.back())) text.remove_suffix(1);
  // Nothing is copied here, so a small value keeps the whole text it was cut from alive.
  return RawJson(std::move(owner), text, check.string_members);
}

RawJson RawJson::of(const json& value) {
  // A strict dump would throw on ill-formed UTF-8; with `replace` it writes U+FFFD.
  auto text = std::make_shared<const std::string>(value.dump(-1, ' ', false, json::error_handler_t::replace));
  std::string_view view(*text);
  // An empty object counts as a string map, while {"a":"x","b":1} does not because of b.
  bool string_map = value.is_object();
  if (string_map) {
    for (const auto& [key, member] : value.items()) string_map = string_map && member.is_string();
  }
  return RawJson(std::move(text), view, string_map);
}

RawJson RawJson::joined(std::shared_ptr<const std::string> text, bool string_map) {
  assert(jsonio::check_lossy(*text).ok());
  std::string_view view(*text);
  return RawJson(std::move(text), view, string_map);
}

// Parses the text again on every call, so a caller that needs the value twice should hold on to
// it. A failed parse gives null.
json RawJson::value() const {
  auto v = jsonio::parse_lossy(text_);
  return v ? std::move(*v) : json();
}

// The id goes back in the kind it came in: 7 stays a number and "7" a string.
json RequestId::to_json() const {
  if (const auto* n = std::get_if<std::int64_t>(&value)) return *n;
  return std::get<std::string>(value);
}

// The number 7 and the string "7" give the same text here, so compare ids with == rather than by
// this text.
std::string RequestId::text() const {
  if (const auto* n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
  return std::get<std::string>(value);
}

json ErrorObject::to_json() const {
  json j = {{"code", code}, {"message", message}};
  // Tests whether data is present, not what it holds, so a data member of null is written too.
  if (data) j["data"] = *data;
  return j;
}

std::string ErrorObject::display() const {
  std::string s = std::to_string(code) + ": " + message;
  if (data) {
    // Appended piece by piece: g++ 12 takes `"text" + std::string` for an overlapping copy.
    s += '(';
    s += data->dump(-1, ' ', false, json::error_handler_t::replace);
    s += ')';
  }
  return s;
}

rt::Result<Message, std::string> message_from_json(json j) {
  if (!j.is_object()) return rt::err(std::string("a JSON-RPC message must be an object"));
  auto version = j.find("jsonrpc");
  if (version == j.end() || !version->is_string() || version->get<std::string>() != "2.0")
    return rt::err(std::string("not a JSON-RPC 2.0 message"));
  // These iterators outlast the moves below, because values are moved out of their members but no
  // member is added or erased.
  auto method = j.find("method");
  auto id = j.find("id");
  // A method settles the kind: with an id it is a request, without one a notification, and a
  // result or error beside it is ignored. An id of null is not an absent id, and read_id refuses
  // it.
  if (method != j.end()) {
    if (!method->is_string()) return rt::err(std::string("method must be a string"));
    auto params = read_params(j);
    if (!params) return rt::err(std::move(params).error());
    if (id == j.end()) return Message(Notification{take_string(*method), std::move(*params)});
    auto rid = read_id(*id);
    if (!rid) return rt::err(std::move(rid).error());
    return Message(Request{std::move(*rid), take_string(*method), std::move(*params)});
  }
  auto result = j.find("result");
  auto error = j.find("error");
  // Equal answers mean both or neither, so {"jsonrpc":"2.0","id":1} is refused here. Presence is
  // what counts: "result": null is a result.
  if ((result != j.end()) == (error != j.end()))
    return rt::err(std::string("a response holds exactly one of result and error"));
  if (result != j.end()) {
    if (id == j.end()) return rt::err(std::string("a result needs an id"));
    auto rid = read_id(*id);
    if (!rid) return rt::err(std::move(rid).error());
    return Message(Response{std::move(*rid), std::move(*result)});
  }
  if (!error->is_object()) return rt::err(std::string("error must be an object"));
  auto code = error->find("code");
  auto message = error->find("message");
  if (code == error->end() || !code->is_number_integer() || message == error->end() || !message->is_string())
    return rt::err(std::string("error needs an integer code and a string message"));
  ErrorResponse e;
  e.error.code = code->get<std::int64_t>();
  e.error.message = take_string(*message);
  if (auto data = error->find("data"); data != error->end()) e.error.data = std::move(*data);
  // A missing id and a null one both leave e.id empty, and both are written back as null.
  if (id != j.end() && !id->is_null()) {
    auto rid = read_id(*id);
    if (!rid) return rt::err(std::move(rid).error());
    e.id = std::move(*rid);
  }
  return Message(std::move(e));
}

rt::Result<Message, std::string> parse_message(std::string_view text) {
  auto j = jsonio::parse_lossy(text);
  if (!j) return rt::err(std::string(j.error() == jsonio::LossyError::TooDeep ? kTooDeep : "not valid JSON"));
  return message_from_json(std::move(*j));
}

rt::Result<Message, std::string> parse_message_keeping_result(std::shared_ptr<const std::string> text) {
  if (text->size() < kResultTextBytes) return parse_message(*text);
  // One walk checks the whole text and finds its result, which keeps its own verdict; the
  // message is then read with "null" in the result's place. Anything else is left to
  // parse_message, which also words the refusals.
  auto found = jsonio::check_lossy_member(*text, "result");
  // No JSON value is empty, so a length of 0 marks a text with no result to keep.
  if (!found || found->length == 0) return parse_message(*text);
  // For example {"id":1,"result":[1,2],"jsonrpc":"2.0"} becomes
  // {"id":1,"result":null,"jsonrpc":"2.0"}, so the envelope still passes the test for exactly one
  // of result and error.
  std::string envelope = text->substr(0, found->offset);
  envelope += "null";
  envelope.append(*text, found->offset + found->length);
  auto m = parse_message(envelope);
  auto* response = m ? std::get_if<Response>(&*m) : nullptr;
  if (!response) return parse_message(*text);
  // `text` is copied rather than moved: the view beside it reads *text, and the order in which
  // arguments are evaluated is not fixed.
  response->raw_result =
      RawJson::from_check(text, std::string_view(*text).substr(found->offset, found->length), found->member);
  return m;
}

json to_json(const Message& m) {
  return std::visit(
      [](const auto& x) -> json {
        using T = std::decay_t<decltype(x)>;
        json j = {{"jsonrpc", "2.0"}};
        if constexpr (std::is_same_v<T, Request>) {
          j["id"] = x.id.to_json();
          j["method"] = x.method;
          if (x.params) j["params"] = *x.params;
          // Without params, j["params"] starts as null and the first subscript by name turns it
          // into an object.
          for (const auto& [name, raw] : x.raw_params) j["params"][name] = raw.value();
        } else if constexpr (std::is_same_v<T, Notification>) {
          j["method"] = x.method;
          if (x.params) j["params"] = *x.params;
        } else if constexpr (std::is_same_v<T, Response>) {
          j["id"] = x.id.to_json();
          j["result"] = x.raw_result ? x.raw_result->value() : x.result;
        } else {
          j["id"] = x.id ? x.id->to_json() : json(nullptr);
          j["error"] = x.error.to_json();
        }
        return j;
      },
      m);
}

namespace {

void append_dump(std::string& out, const json& value) {
  out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Params with members kept as text: both sets merged in key order, the text written as it is.
void append_params(std::string& out, const std::optional<json>& params, const RawMembers& raw) {
  // Raw members have names and can merge only into an object, so beside params of another kind
  // just the params are written.
  if (raw.empty() || (params && !params->is_object())) {
    if (params) append_dump(out, *params);
    return;
  }
  // Lets `built` be a reference in both cases, so params are not copied to be walked.
  static const json kNone = json::object();
  const json& built = params ? *params : kNone;
  out += '{';
  bool first = true;
  auto key = [&](const std::string& name) {
    if (!first) out += ',';
    first = false;
    append_dump(out, json(name));
    out += ':';
  };
  auto next_raw = raw.begin();
  for (const auto& [name, value] : built.items()) {
    // With a, b and c built and b raw, a is written first, then the raw b at its sorted place; the
    // built b is skipped and c follows. The <= is what puts a raw member of the same name out
    // before its built twin is passed over.
    for (; next_raw != raw.end() && next_raw->first <= name; ++next_raw) {
      key(next_raw->first);
      out += next_raw->second.text();
    }
    if (raw.count(name)) continue;  // the text stands for it
    key(name);
    append_dump(out, value);
  }
  // Raw names that sort after the last built one, or all of them when nothing is built.
  for (; next_raw != raw.end(); ++next_raw) {
    key(next_raw->first);
    out += next_raw->second.text();
  }
  out += '}';
}

}  // namespace

// The same text as to_json(m).dump(), written member by member in the order a json object
// keeps its keys (sorted by byte), so params or a result are written where they are: a
// copy of a large value would cost many times its text.
std::string serialize(const Message& m) {
  std::string out;
  std::visit(
      [&out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Request>) {
          std::size_t raw_bytes = 0;
          // The 4 covers two quotes, a colon and a comma. Names are counted before escaping, so
          // the sum is an estimate; the string still grows if it falls short.
          for (const auto& [name, raw] : x.raw_params) raw_bytes += name.size() + raw.text().size() + 4;
          // Room for a line ending too: a transport adds one without copying the text again.
          if (raw_bytes > 0) out.reserve(raw_bytes + 4096);
          // The key order is spelled out by hand in each branch: id, jsonrpc, method, params here,
          // but error before id in an error response. A new member must go in at its sorted place
          // or the text departs from to_json.
          out += "{\"id\":";
          append_dump(out, x.id.to_json());
          out += ",\"jsonrpc\":\"2.0\",\"method\":";
          append_dump(out, json(x.method));
          if (x.params || !x.raw_params.empty()) {
            out += ",\"params\":";
            append_params(out, x.params, x.raw_params);
          }
        } else if constexpr (std::is_same_v<T, Notification>) {
          out += "{\"jsonrpc\":\"2.0\",\"method\":";
          append_dump(out, json(x.method));
          if (x.params) {
            out += ",\"params\":";
            append_dump(out, *x.params);
          }
        } else if constexpr (std::is_same_v<T, Response>) {
          // The fixed pieces take 33 bytes, which leaves 31 for the id and a line ending.
          if (x.raw_result) out.reserve(x.raw_result->text().size() + 64);
          out += "{\"id\":";
          append_dump(out, x.id.to_json());
          out += ",\"jsonrpc\":\"2.0\",\"result\":";
          if (x.raw_result) out += x.raw_result->text();
          else append_dump(out, x.result);
        } else {
          out += "{\"error\":";
          append_dump(out, x.error.to_json());
          out += ",\"id\":";
          append_dump(out, x.id ? x.id->to_json() : json(nullptr));
          out += ",\"jsonrpc\":\"2.0\"";
        }
        out += '}';
      },
      m);
  return out;
}

}  // namespace mcpkit
