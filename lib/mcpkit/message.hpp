#pragma once
// The JSON-RPC 2.0 message model of MCP: requests, notifications, results and errors,
// one compact line per message. Parameters and results stay raw JSON values (keys
// sorted by byte), so what is relayed or shown keeps every field the peer sent.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "jsonio/lossy_check.hpp"
#include "rt/result.hpp"

namespace mcpkit {

using json = nlohmann::json;

// A request id: an integer or a text, compared by kind and value.
struct RequestId {
  std::variant<std::int64_t, std::string> value;

  RequestId() : value(std::int64_t{0}) {}
  RequestId(std::int64_t n) : value(n) {}
  RequestId(std::string s) : value(std::move(s)) {}

  bool is_number() const { return std::holds_alternative<std::int64_t>(value); }
  json to_json() const;
  // Decimal for numbers, the text itself otherwise.
  std::string text() const;
  bool operator==(const RequestId&) const = default;
  auto operator<=>(const RequestId&) const = default;
};

// The error object of an error response; its fields pass through unchanged.
struct ErrorObject {
  std::int64_t code = 0;
  std::string message;
  std::optional<json> data;

  json to_json() const;
  // "{code}: {message}" and, when data is present, its compact JSON in parentheses.
  std::string display() const;
  bool operator==(const ErrorObject&) const = default;
};

// Standard JSON-RPC error codes.
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;

// A large request read in part (see request_preview.hpp): the whole text, and where in it
// the members lie that its "params" lack until they are read.
struct UnreadMember {
  std::string name;
  std::size_t offset = 0;  // of the member's value in `text`
  std::size_t length = 0;
};
struct UnreadParams {
  std::string text;
  std::vector<UnreadMember> members;
};

// A JSON value kept as text rather than built: a value of many small parts costs many
// times its text once built, and one that is only passed on needs no building. Only made
// from text checked as the lossy reader reads it (jsonio/lossy_check.hpp), so what is
// written is one valid value on one line, nested within the reader's depth, and reads as
// the value the reader would have built.
class RawJson {
 public:
  // The value `text`, held by `owner`, which sits `depth` levels deep in its message.
  // Refused as parse_message refuses the whole text: "not valid JSON" or kTooDeep. Shares
  // `owner` unless the text needs the reader's replacements or holds line breaks.
  static rt::Result<RawJson, std::string> checked(std::shared_ptr<const std::string> owner, std::string_view text,
                                                  int depth);
  // The same for a text whose verdict check_lossy (or check_lossy_member) gave already.
  static RawJson from_check(std::shared_ptr<const std::string> owner, std::string_view text,
                            const jsonio::LossyCheck& check);
  // The compact text of a built value.
  static RawJson of(const json& value);
  // A text joined from the texts of checked values (RawJson::text), JSON punctuation and
  // strings written by jsonio's writer, with those values nested no deeper than they sat:
  // valid by the way it was made, so it is not walked again (a debug build checks it).
  // `string_map` as is_string_map() would tell.
  static RawJson joined(std::shared_ptr<const std::string> text, bool string_map = false);

  std::string_view text() const { return text_; }
  bool is_object() const { return text_.front() == '{'; }
  // An object whose every member value is a string.
  bool is_string_map() const { return string_map_; }
  // The value built, at the cost that keeping the text avoids.
  json value() const;

 private:
  RawJson(std::shared_ptr<const std::string> owner, std::string_view text, bool string_map)
      : owner_(std::move(owner)), text_(text), string_map_(string_map) {}
  std::shared_ptr<const std::string> owner_;
  std::string_view text_;
  bool string_map_ = false;
};

// Members of a request's "params" kept as text, by name in byte order (as json keeps keys).
using RawMembers = std::map<std::string, RawJson, std::less<>>;

struct Request {
  RequestId id;
  std::string method;
  std::optional<json> params;
  // Only on a request received in part; never written.
  std::shared_ptr<const UnreadParams> unread{};
  // Members of "params" written as their text, beside those of `params` (which has none
  // of the same name); "params" is written when either has members.
  RawMembers raw_params{};
  // The peer's request this one was made for, never written: a transport that gives each
  // of the peer's requests a stream of its own sends this one there (the server side), or
  // tells it from the stream it came on (the client side).
  std::optional<RequestId> related{};
};

struct Notification {
  std::string method;
  std::optional<json> params;
};

struct Response {
  RequestId id;
  json result;
  // The result kept as its checked text (a large one, read by
  // parse_message_keeping_result); `result` is then null and the text is what is written.
  std::optional<RawJson> raw_result{};
};

// An error answer. The id is absent when the peer could not tell which request failed.
struct ErrorResponse {
  std::optional<RequestId> id;
  ErrorObject error;
};

using Message = std::variant<Request, Notification, Response, ErrorResponse>;

// Reads one message from a peer's text; anything that is not a JSON-RPC 2.0 message is
// refused with a text. Ill-formed UTF-8 and lone surrogate escapes read as U+FFFD; a text
// nested deeper than jsonio::kLossyMaxDepth is refused before any value is built.
rt::Result<Message, std::string> parse_message(std::string_view text);
// The same, except that the result of a response of kResultTextBytes or more is kept as its
// checked text (Response::raw_result) rather than built: a large result is often only
// passed on, and whoever needs its value builds it once from the text.
inline constexpr std::size_t kResultTextBytes = 16 * 1024;
rt::Result<Message, std::string> parse_message_keeping_result(std::shared_ptr<const std::string> text);
// Takes the value by value: an argument moved in gives up its parts instead of copying them.
rt::Result<Message, std::string> message_from_json(json j);

// The refusal of a text nested too deep. Such a text is hostile rather than stray: a
// stream that carries one fails, where other unreadable events are skipped.
inline constexpr std::string_view kTooDeep = "JSON nested deeper than 128 levels";

// Raw members are built into the value.
json to_json(const Message& m);
// The compact form, without a line ending. Invalid UTF-8 in outside text is replaced.
std::string serialize(const Message& m);

}  // namespace mcpkit
