#include "mcpkit/request_preview.hpp"

#include <algorithm>
#include <cstring>

#include "jsonio/lossy_check.hpp"
#include "jsonio/lossy_parser.hpp"

namespace mcpkit {

namespace {

// Steps over JSON text without building anything. Lenient about what the full reader
// refuses: the text was checked whole before (read_message), and a member taken as text is
// checked again on its own (RawJson::checked).
class Scan {
 public:
  explicit Scan(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
  }

  void ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool at(char c) {
    ws();
    return p_ != end_ && *p_ == c;
  }
  bool take(char c) {
    if (!at(c)) return false;
    ++p_;
    return true;
  }
  bool at_end() {
    ws();
    return p_ == end_;
  }

  // The text of the next value, or nothing when it cannot be followed.
  std::optional<std::string_view> value() {
    ws();
    if (p_ == end_) return std::nullopt;
    const char* start = p_;
    if (*p_ == '"') {
      if (!string()) return std::nullopt;
    } else if (*p_ == '{' || *p_ == '[') {
      if (!nested()) return std::nullopt;
    } else {
      while (p_ != end_ && !std::strchr(",}] \t\r\n", *p_)) ++p_;
      if (p_ == start) return std::nullopt;
    }
    return std::string_view(start, static_cast<std::size_t>(p_ - start));
  }

  static bool is_nested(std::string_view v) { return !v.empty() && (v[0] == '{' || v[0] == '['); }

 private:
  bool string() {
    for (++p_; p_ != end_; ++p_) {
      if (*p_ == '\\') {
        if (++p_ == end_) return false;
      } else if (*p_ == '"') {
        ++p_;
        return true;
      }
    }
    return false;
  }
  bool nested() {
    int depth = 0;
    while (p_ != end_) {
      const char c = *p_;
      if (c == '"') {
        if (!string()) return false;
        continue;
      }
      ++p_;
      if (c == '{' || c == '[') {
        if (++depth > jsonio::kLossyMaxDepth) return false;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }

  const char* p_;
  const char* end_;
};

std::optional<json> read_small(std::string_view text) {
  auto v = jsonio::parse_lossy(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Calls `member(key, value text)` for each member of the object at the scan; false when
// the scan cannot follow it.
template <class Member>
bool members(Scan& scan, Member member) {
  if (!scan.take('{')) return false;
  if (scan.take('}')) return true;
  for (;;) {
    auto key_text = scan.value();
    if (!key_text || key_text->front() != '"') return false;
    auto key = read_small(*key_text);
    if (!key || !scan.take(':')) return false;
    auto value = scan.value();
    if (!value || !member(key->get<std::string>(), *value)) return false;
    if (scan.take(',')) continue;
    return scan.take('}');
  }
}

}  // namespace

std::optional<Request> preview_request(std::string&& text) {
  json envelope = json::object();
  json params = json::object();
  bool has_params = false;
  std::vector<UnreadMember> unread;
  Scan scan(text);
  bool followed = members(scan, [&](const std::string& key, std::string_view value) {
    if (key == "params") {
      if (value.front() != '{') return false;  // the full reader refuses it
      has_params = true;
      params = json::object();
      unread.clear();
      Scan inner(value);
      return members(inner, [&](const std::string& name, std::string_view member) {
        // Of a key given twice the last stays, as in a full read.
        std::erase_if(unread, [&](const UnreadMember& m) { return m.name == name; });
        params.erase(name);
        if (Scan::is_nested(member) && member.size() > kPreviewMemberBytes) {
          unread.push_back(UnreadMember{name, static_cast<std::size_t>(member.data() - text.data()), member.size()});
          return true;
        }
        auto v = read_small(member);
        if (!v) return false;
        params[name] = std::move(*v);
        return true;
      });
    }
    if (key != "jsonrpc" && key != "id" && key != "method") return true;
    auto v = read_small(value);
    if (!v) return false;
    envelope[key] = std::move(*v);
    return true;
  });
  if (!followed || !scan.at_end()) return std::nullopt;
  if (has_params) envelope["params"] = std::move(params);
  auto message = message_from_json(std::move(envelope));
  if (!message) return std::nullopt;
  auto* request = std::get_if<Request>(&*message);
  if (!request) return std::nullopt;
  if (!unread.empty()) {
    request->unread = std::make_shared<const UnreadParams>(UnreadParams{std::move(text), std::move(unread)});
  }
  return std::move(*request);
}

rt::Result<Message, std::string> read_message(std::string text) {
  if (text.size() > kReadWholeBytes) {
    // Checked whole before anything is built: a text that fails at its end builds nothing.
    auto checked = jsonio::check_lossy(text);
    if (!checked) {
      return rt::err(std::string(checked.error() == jsonio::LossyError::TooDeep ? kTooDeep : "not valid JSON"));
    }
    // Taken only when followed; otherwise the full reader gives the refusal.
    if (auto preview = preview_request(std::move(text))) return Message(std::move(*preview));
  }
  return parse_message(text);
}

}  // namespace mcpkit
