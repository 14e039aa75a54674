#include "mcpkit/capped_json.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "jsonio/checked_walk.hpp"
#include "jsonio/lossy_parser.hpp"

namespace mcpkit {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Keeps what the writer sends up to one byte past the cap, then only counts the characters.
class CappedSink : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit CappedSink(std::size_t cap) : cap_(cap) {}
  void write_character(char c) override { write_characters(&c, 1); }
  void write_characters(const char* s, std::size_t length) override {
    const std::size_t room = kept.size() <= cap_ ? cap_ + 1 - kept.size() : 0;
    const std::size_t take = std::min(room, length);
    kept.append(s, take);
    for (std::size_t i = take; i < length; ++i) {
      if (!is_continuation(s[i])) ++beyond;
    }
  }

  // Past the cap: what is written from now on is only counted.
  bool counting_only() const { return kept.size() > cap_; }

  std::string kept;
  std::uint64_t beyond = 0;

 private:
  std::size_t cap_;
};

// Characters (UTF-8 lead bytes) of a text.
std::uint64_t characters(std::string_view s) {
  std::uint64_t n = 0;
  for (char c : s) n += is_continuation(c) ? 0 : 1;
  return n;
}

constexpr unsigned kIndentStep = 2;

void indent(CappedSink& sink, unsigned spaces) {
  static const std::string kSpaces(512, ' ');
  for (; spaces > kSpaces.size(); spaces -= static_cast<unsigned>(kSpaces.size())) {
    sink.write_characters(kSpaces.data(), kSpaces.size());
  }
  sink.write_characters(kSpaces.data(), spaces);
}

bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A checked JSON text written as the writer's pretty form lays a value out, starting at
// `at` spaces of indentation: a line per member and item, empty ones as "{}" and "[]".
void write_pretty_text(CappedSink& sink, std::string_view text, unsigned at) {
  const char* p = text.data();
  const char* end = p + text.size();
  unsigned depth = at;
  while (p != end) {
    const char c = *p;
    if (is_blank(c)) {
      ++p;
      continue;
    }
    if (c == '"') {
      const char* start = p++;
      while (*p != '"') p += *p == '\\' ? 2 : 1;
      ++p;
      sink.write_characters(start, static_cast<std::size_t>(p - start));
      continue;
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      const char* next = p + 1;
      while (next != end && is_blank(*next)) ++next;
      if (next != end && *next == close) {
        const char empty[2] = {c, close};
        sink.write_characters(empty, 2);
        p = next + 1;
        continue;
      }
      const char open[2] = {c, '\n'};
      sink.write_characters(open, 2);
      depth += kIndentStep;
      indent(sink, depth);
      ++p;
      continue;
    }
    if (c == '}' || c == ']') {
      depth -= kIndentStep;
      sink.write_character('\n');
      indent(sink, depth);
      sink.write_character(c);
      ++p;
      continue;
    }
    if (c == ',') {
      sink.write_characters(",\n", 2);
      indent(sink, depth);
      ++p;
      continue;
    }
    if (c == ':') {
      sink.write_characters(": ", 2);
      ++p;
      continue;
    }
    // A number or a literal: up to the next delimiter.
    const char* start = p;
    while (p != end && !is_blank(*p) && *p != ',' && *p != '}' && *p != ']') ++p;
    sink.write_characters(start, static_cast<std::size_t>(p - start));
  }
}

// Whether the writer writes the string `quoted` (checked, valid UTF-8) as it stands: it has
// no escape but the ones the writer itself uses.
bool written_as_is(std::string_view quoted) {
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != '\\') continue;
    switch (quoted[++i]) {
      case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't': break;
      default: return false;  // "\/" and "\u" escapes are written otherwise
    }
  }
  return true;
}

// An integer the writer writes as it stands: it fits 64 bits and is not "-0".
bool integer_as_is(std::string_view n) {
  if (n.find_first_of(".eE") != std::string_view::npos || n == "-0") return false;
  const std::size_t digits = n.size() - (n.front() == '-' ? 1 : 0);
  return digits <= 18;
}

// Writes a checked text as the writer's pretty form of its value.
class PrettyText {
 public:
  PrettyText(CappedSink& sink, nlohmann::detail::serializer<json>& writer) : sink_(sink), writer_(writer) {}

  void value(std::string_view v, unsigned at) {
    // Past the cap the order of what follows no longer matters, only its length.
    if (sink_.counting_only()) {
      std::uint64_t n = 0;
      count_at(v.data(), v.data() + v.size(), at, n);
      sink_.beyond += n;
      return;
    }
    switch (v.front()) {
      case '{': object(v, at); return;
      case '[': array(v, at); return;
      case '"': string(v); return;
      case 't': case 'f': case 'n': sink_.write_characters(v.data(), v.size()); return;
      default: number(v);
    }
  }

 private:
  struct Member {
    std::string_view key;  // as written, with quotes
    std::string decoded;   // only when the key has escapes
    std::string_view value;
    std::uint64_t chars = 0;  // of the value's pretty form, when only counted
    std::string_view name() const { return decoded.empty() ? key.substr(1, key.size() - 2) : decoded; }
  };

  // Adds to `n` the characters of the writer's pretty form of the value at `p`, written
  // `at` spaces in; returns past the value. Each byte is walked once, however deep.
  const char* count_at(const char* p, const char* end, unsigned at, std::uint64_t& n) {
    const unsigned inner = at + kIndentStep;
    if (*p == '[') {
      std::uint64_t items = 0;
      std::uint64_t sum = 0;
      ++p;
      for (;;) {
        p = jsonio::skip_blank(p, end);
        if (p == end) break;
        if (*p == ']') {
          ++p;
          break;
        }
        if (*p == ',') p = jsonio::skip_blank(p + 1, end);
        std::uint64_t c = 0;
        p = count_at(p, end, inner, c);
        sum += inner + c;
        ++items;
      }
      n += items == 0 ? 2 : sum + 2 * (items - 1) + 2 + 1 + at + 1;
      return p;
    }
    if (*p == '{') {
      // Each member's value is counted as it is walked; a key given twice counts once, with
      // its last value.
      const std::size_t base = members_.size();
      ++p;
      for (;;) {
        p = jsonio::skip_blank(p, end);
        if (p == end) break;
        if (*p == '}') {
          ++p;
          break;
        }
        if (*p == ',') p = jsonio::skip_blank(p + 1, end);
        const char* key_end = jsonio::value_end(p, end);
        Member m{std::string_view(p, static_cast<std::size_t>(key_end - p)), {}, {}};
        if (m.key.find('\\') != std::string_view::npos) m.decoded = jsonio::decoded_string(m.key);
        p = jsonio::skip_blank(key_end, end);
        if (p != end) ++p;  // the colon
        p = jsonio::skip_blank(p, end);
        p = count_at(p, end, inner, m.chars);
        members_.push_back(std::move(m));
      }
      const std::size_t kept_end = sorted_once(base);
      std::uint64_t sum = 0;
      for (std::size_t i = base; i < kept_end; ++i) sum += inner + count_string(members_[i].key) + 2 + members_[i].chars;
      members_.resize(base);
      const std::uint64_t kept = kept_end - base;
      n += kept == 0 ? 2 : sum + 2 * (kept - 1) + 2 + 1 + at + 1;
      return p;
    }
    const char* e = jsonio::value_end(p, end);
    const std::string_view v(p, static_cast<std::size_t>(e - p));
    if (*p == '"') {
      n += count_string(v);
    } else if (*p == 't' || *p == 'f' || *p == 'n' || integer_as_is(v)) {
      n += v.size();
    } else {
      auto built = jsonio::parse_lossy(v);
      n += (built ? *built : json()).dump(-1, ' ', false, json::error_handler_t::replace).size();
    }
    return e;
  }

  std::uint64_t count_string(std::string_view quoted) {
    if (written_as_is(quoted)) return characters(quoted);
    return characters(json(jsonio::decoded_string(quoted)).dump(-1, ' ', false, json::error_handler_t::replace));
  }

  // Sorts the members from `base` on by key, a key given twice once with its last value (as
  // the value keeps them); returns where they end.
  std::size_t sorted_once(std::size_t base) {
    auto first = members_.begin() + static_cast<std::ptrdiff_t>(base);
    auto by_name = [](const Member& a, const Member& b) { return a.name() < b.name(); };
    if (members_.size() - base <= 16) {
      for (auto it = first; it != members_.end(); ++it) {
        for (auto j = it; j != first && by_name(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
      }
    } else {
      std::stable_sort(first, members_.end(), by_name);
    }
    std::size_t kept = base;
    for (std::size_t i = base; i < members_.size(); ++i) {
      if (i + 1 < members_.size() && members_[i + 1].name() == members_[i].name()) continue;
      if (kept != i) members_[kept] = std::move(members_[i]);
      ++kept;
    }
    members_.resize(kept);
    return kept;
  }

  void collect(std::string_view o) {
    jsonio::for_each_member(o, [&](std::string_view key, std::string_view value) {
      Member m{key, {}, value};
      if (key.find('\\') != std::string_view::npos) m.decoded = jsonio::decoded_string(key);
      members_.push_back(std::move(m));
    });
  }

  void string(std::string_view quoted) {
    if (written_as_is(quoted)) {
      sink_.write_characters(quoted.data(), quoted.size());
      return;
    }
    writer_.dump(json(jsonio::decoded_string(quoted)), false, false, 0);
  }

  void number(std::string_view n) {
    if (integer_as_is(n)) {
      sink_.write_characters(n.data(), n.size());
      return;
    }
    auto built = jsonio::parse_lossy(n);
    writer_.dump(built ? *built : json(), false, false, 0);
  }

  void object(std::string_view o, unsigned at) {
    // The members of every open object share one vector: no allocation per object.
    const std::size_t base = members_.size();
    collect(o);
    const std::size_t kept = sorted_once(base);
    if (kept == base) {
      sink_.write_characters("{}", 2);
      return;
    }
    sink_.write_characters("{\n", 2);
    const unsigned inner = at + kIndentStep;
    for (std::size_t i = base; i < kept; ++i) {
      // Taken before the value is written: writing it may grow the vector.
      const std::string_view key = members_[i].key;
      const std::string_view value_text = members_[i].value;
      if (i != base) sink_.write_characters(",\n", 2);
      indent(sink_, inner);
      string(key);
      sink_.write_characters(": ", 2);
      value(value_text, inner);
    }
    members_.resize(base);
    sink_.write_character('\n');
    indent(sink_, at);
    sink_.write_character('}');
  }

  void array(std::string_view a, unsigned at) {
    bool first = true;
    const unsigned inner = at + kIndentStep;
    const char* p = a.data() + 1;
    const char* end = a.data() + a.size();
    for (;;) {
      p = jsonio::skip_blank(p, end);
      if (p == end || *p == ']') break;
      if (*p == ',') p = jsonio::skip_blank(p + 1, end);
      sink_.write_characters(first ? "[\n" : ",\n", 2);
      first = false;
      indent(sink_, inner);
      if (sink_.counting_only()) {
        // Past the cap the items are counted as they are walked, without finding each
        // one's end first: a long list is walked once more, not twice.
        std::uint64_t n = 0;
        p = count_at(p, end, inner, n);
        sink_.beyond += n;
        continue;
      }
      const char* item_end = jsonio::value_end(p, end);
      value(std::string_view(p, static_cast<std::size_t>(item_end - p)), inner);
      p = item_end;
    }
    if (first) {
      sink_.write_characters("[]", 2);
      return;
    }
    sink_.write_character('\n');
    indent(sink_, at);
    sink_.write_character(']');
  }

  CappedSink& sink_;
  nlohmann::detail::serializer<json>& writer_;
  std::vector<Member> members_;
};

}  // namespace

CappedJson capped_pretty_text(std::string_view text, std::size_t cap) {
  text = jsonio::trimmed_value(text);
  if (text == "null") return {"{}", 0};
  auto sink = std::make_shared<CappedSink>(cap);
  try {
    nlohmann::detail::serializer<json> writer(sink, ' ', json::error_handler_t::replace);
    PrettyText(*sink, writer).value(text, 0);
  } catch (const std::exception&) {
    return {};
  }
  return {std::move(sink->kept), sink->beyond};
}

CappedJson capped_pretty_json(const json& value, const RawMembers& raw, std::size_t cap) {
  if (raw.empty() || !(value.is_null() || value.is_object())) return capped_pretty_json(value, cap);
  static const json kNone = json::object();
  const json& built = value.is_null() ? kNone : value;
  auto sink = std::make_shared<CappedSink>(cap);
  try {
    nlohmann::detail::serializer<json> writer(sink, ' ', json::error_handler_t::replace);
    sink->write_characters("{\n", 2);
    bool first = true;
    auto key = [&](const std::string& name) {
      if (!first) sink->write_characters(",\n", 2);
      first = false;
      indent(*sink, kIndentStep);
      writer.dump(json(name), false, false, 0);
      sink->write_characters(": ", 2);
    };
    auto next_raw = raw.begin();
    auto put_raw = [&] {
      key(next_raw->first);
      write_pretty_text(*sink, next_raw->second.text(), kIndentStep);
      ++next_raw;
    };
    for (const auto& [name, member] : built.items()) {
      while (next_raw != raw.end() && next_raw->first <= name) put_raw();
      if (raw.count(name)) continue;  // the text stands for it
      key(name);
      writer.dump(member, true, false, kIndentStep, kIndentStep);
    }
    while (next_raw != raw.end()) put_raw();
    sink->write_characters("\n}", 2);
  } catch (const std::exception&) {
    return {};
  }
  return {std::move(sink->kept), sink->beyond};
}

CappedJson capped_pretty_json(const json& value, std::size_t cap) {
  if (value.is_null()) return {"{}", 0};
  auto sink = std::make_shared<CappedSink>(cap);
  try {
    nlohmann::detail::serializer<json> writer(sink, ' ', json::error_handler_t::replace);
    writer.dump(value, true, false, 2);
  } catch (const std::exception&) {
    return {};
  }
  return {std::move(sink->kept), sink->beyond};
}

}  // namespace mcpkit
