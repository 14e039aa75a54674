#include "jsonio/checked_walk.hpp"

#include "jsonio/lossy_parser.hpp"
#include "jsonio/plain_run.hpp"

namespace jsonio {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Past the closing quote of the string whose opening quote is at `p`: eight bytes at a
// time, then byte by byte up to and past the next quote or backslash (most strings of a
// listing are a few bytes long, shorter than a library search pays off).
const char* string_end(const char* p, const char* end) {
  ++p;
  for (;;) {
    p = detail::skip_unquoted(p, end);
    for (;;) {
      if (p >= end) return end;
      const char c = *p;
      if (c == '"') return p + 1;
      if (c == '\\') {
        if (end - p <= 2) return end;  // the text ends in or right after it: an open string
        p += 2;
        break;
      }
      ++p;
    }
  }
}

}  // namespace

const char* skip_blank(const char* p, const char* end) {
  while (p != end && is_blank(*p)) ++p;
  return p;
}

const char* value_end(const char* p, const char* end) {
  if (p == end) return p;
  const char c = *p;
  if (c == '"') return string_end(p, end);
  if (c == '{' || c == '[') {
    int depth = 0;
    while (p != end) {
      const char d = *p;
      if (d == '"') {
        p = string_end(p, end);
        continue;
      }
      if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return p + 1;
      }
      ++p;
    }
    return p;
  }
  while (p != end && !is_blank(*p) && *p != ',' && *p != '}' && *p != ']' && *p != ':') ++p;
  return p;
}

std::string_view trimmed_value(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string decoded_string(std::string_view quoted) {
  auto v = parse_lossy(quoted);
  if (v && v->is_string()) return std::move(*v->get_ptr<std::string*>());
  return {};
}

bool string_reads_as(std::string_view quoted, std::string_view want) {
  if (quoted.size() < 2 || quoted.front() != '"') return false;
  std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == want;
  return decoded_string(quoted) == want;
}

std::string_view member_value(std::string_view object, std::string_view name) {
  std::string_view found;
  for_each_member(object, [&](std::string_view key, std::string_view value) {
    if (string_reads_as(key, name)) found = value;
  });
  return found;
}

}  // namespace jsonio
