#include "oauth2/challenge.hpp"

#include <cctype>

#include "rt/ascii.hpp"

namespace oauth2 {
namespace {

bool is_tchar(char c) {
  static constexpr std::string_view kPunct = "!#$%&'*+-.^_`|~";
  return std::isalnum(static_cast<unsigned char>(c)) || kPunct.find(c) != std::string_view::npos;
}

bool is_token68_char(char c) {
  static constexpr std::string_view kPunct = "-._~+/";
  return std::isalnum(static_cast<unsigned char>(c)) || kPunct.find(c) != std::string_view::npos;
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool done() const { return i_ >= s_.size(); }
  char peek() const { return done() ? '\0' : s_[i_]; }
  std::size_t pos() const { return i_; }
  void seek(std::size_t p) { i_ = p; }
  void skip() { ++i_; }

  void skip_ws() {
    while (!done() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  void skip_ws_and_commas() {
    while (!done() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == ',')) ++i_;
  }
  std::string_view token() {
    std::size_t start = i_;
    while (!done() && is_tchar(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }
  std::string_view token68() {
    std::size_t start = i_;
    while (!done() && is_token68_char(s_[i_])) ++i_;
    while (!done() && s_[i_] == '=') ++i_;
    return s_.substr(start, i_ - start);
  }
  // After the opening quote; an unterminated string runs to the end.
  std::string quoted() {
    std::string out;
    ++i_;
    while (!done()) {
      char c = s_[i_++];
      if (c == '"') break;
      if (c == '\\' && !done()) c = s_[i_++];
      out += c;
    }
    return out;
  }
  // True when a parameter ("name =") starts here; the position is left unchanged.
  bool at_param() {
    std::size_t start = i_;
    bool param = !token().empty();
    skip_ws();
    param = param && peek() == '=';
    i_ = start;
    return param;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// The parameters (or token68) after a scheme, up to where the next challenge begins.
void read_challenge_body(Reader& r, Challenge& c) {
  bool first = true;
  for (;;) {
    r.skip_ws();
    std::size_t item = r.pos();
    std::string_view name = r.token();
    r.skip_ws();
    if (!name.empty() && r.peek() == '=') {
      r.skip();
      r.skip_ws();
      char next = r.peek();
      if (next == '"') {
        c.params.emplace_back(rt::ascii_lower(name), r.quoted());
      } else if (next != ',' && next != '=' && !r.done()) {
        c.params.emplace_back(rt::ascii_lower(name), std::string(r.token()));
      } else if (first) {
        // "abc==" is a token68 whose padding looked like a parameter.
        r.seek(item);
        c.token68 = std::string(r.token68());
      } else {
        c.params.emplace_back(rt::ascii_lower(name), std::string());
      }
    } else if (first && !name.empty()) {
      r.seek(item);
      c.token68 = std::string(r.token68());
    } else {
      r.seek(item);
      return;
    }
    first = false;
    r.skip_ws();
    if (r.peek() != ',') return;  // the end, or text the next round reads as a scheme
    r.skip_ws_and_commas();
    if (!r.at_param()) return;  // a new challenge begins
  }
}

}  // namespace

std::optional<std::string> Challenge::param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (rt::ascii_iequals(k, name)) return v;
  return std::nullopt;
}

std::vector<Challenge> parse_www_authenticate(std::string_view value) {
  std::vector<Challenge> out;
  Reader r(value);
  for (;;) {
    r.skip_ws_and_commas();
    if (r.done()) break;
    std::string_view scheme = r.token();
    if (scheme.empty()) {
      r.skip();  // a stray character
      continue;
    }
    Challenge c;
    c.scheme = rt::ascii_lower(scheme);
    // A scheme must be followed by a blank (or the end, or a comma) to have parameters.
    if (r.peek() == ' ' || r.peek() == '\t') read_challenge_body(r, c);
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<Challenge> bearer_challenge(const http::Headers& headers) {
  for (const http::Header& h : headers) {
    if (!rt::ascii_iequals(h.name, "www-authenticate")) continue;
    for (Challenge& c : parse_www_authenticate(h.value))
      if (c.scheme == "bearer") return std::move(c);
  }
  return std::nullopt;
}

}  // namespace oauth2
