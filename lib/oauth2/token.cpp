/*
 * Reads a token endpoint's success document into a TokenResponse and turns a failed answer into a
 * short text for the user. Reading stops at the first bad field, and text from the peer passes
 * through display_text() before it is shown.
 */
#include "oauth2/token.hpp"

#include "jsonio/utf8.hpp"
#include "oauth2/fetch.hpp"

namespace oauth2 {
namespace {

using nlohmann::json;

// Null is absent: some servers write every optional field.
const json* field(const json& doc, const char* name) {
  // The returned pointer leads into `doc`, so it holds only while `doc` stays alive and unchanged.
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return nullptr;
  return &*it;
}

rt::Result<std::optional<std::string>, std::string> optional_text(const json& doc, const char* name) {
  const json* v = field(doc, name);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return rt::err(std::string("field ") + name + " is not a text");
  return std::optional<std::string>(v->get<std::string>());
}

}  // namespace

rt::Result<TokenResponse, std::string> TokenResponse::read(json doc) {
  if (!doc.is_object()) return rt::err(std::string("token response is not a JSON object"));
  TokenResponse t;
  for (const char* name : {"access_token", "token_type"}) {
    auto v = optional_text(doc, name);
    // Two layers: a failed result means the wrong kind, an empty optional inside a good one means
    // missing.
    if (!v) return rt::err(std::move(v).error());
    if (!*v) return rt::err(std::string("missing field ") + name);
    (std::string_view(name) == "access_token" ? t.access_token_ : t.token_type_) = std::move(**v);
  }
  auto refresh = optional_text(doc, "refresh_token");
  if (!refresh) return rt::err(std::move(refresh).error());
  t.refresh_token_ = std::move(*refresh);
  auto scope = optional_text(doc, "scope");
  if (!scope) return rt::err(std::move(scope).error());
  t.scope_ = std::move(*scope);
  if (const json* e = field(doc, "expires_in")) {
    // Negative numbers, fractions and quoted numbers such as "3600" are refused.
    if (e->is_number_unsigned()) t.expires_in_ = e->get<std::uint64_t>();
    else return rt::err(std::string("field expires_in is not a whole number of seconds"));
  }
  // Moved last, because the reads above still need `doc`.
  t.doc_ = std::move(doc);
  return t;
}

std::string display_text(std::string_view text, std::size_t limit) {
  std::string out = jsonio::utf8_lossy(text);
  if (out.size() > limit) {
    // Steps back while the first byte to be dropped continues a character: with limit 4, "abc€" is
    // cut to "abc".
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // Bytes from 0x80 up are left alone, so multi-byte characters stay whole.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

std::string endpoint_error_text(unsigned status, std::string_view body) {
  // A body that yields no JSON becomes null and ends in the status text.
  json doc = json_of_body(body).value_or(json());
  if (doc.is_object() && doc.contains("error") && doc["error"].is_string()) {
    std::string text = display_text(doc["error"].get<std::string>(), 100);
    auto description = doc.find("error_description");
    if (description != doc.end() && description->is_string() && !description->get<std::string>().empty())
      text += ": " + display_text(description->get<std::string>());
    return text;
  }
  return "HTTP status " + std::to_string(status);
}

}  // namespace oauth2
