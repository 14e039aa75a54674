#pragma once
// Writers. Records are built as ordered_json (members in declared field order); values
// that are parsed and written again use json, whose keys are sorted by byte, so their
// text is canonical. Strings that came from outside may hold invalid UTF-8: dumping
// replaces it with U+FFFD instead of failing.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "jsonio/value.hpp"

namespace jsonio {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

// No white space between tokens.
std::string dump_compact(const ordered_json& j);
std::string dump_compact(const json& j);
// Two spaces per level, one member or element per line, no final newline.
std::string dump_pretty(const ordered_json& j);
std::string dump_pretty(const json& j);

// JSON already written out, passed on as its text: a large reply is written straight to
// text instead of being built as a value first.
struct JsonText {
  std::string text;
};
// Appends `s` as a compact JSON string (invalid UTF-8 replaced).
void append_json_string(std::string& out, std::string_view s);

// Record field helpers: an optional text as the text or null, and a name → text map as
// an object in the map's (byte) order.
ordered_json text_or_null(const std::optional<std::string>& s);
ordered_json text_map(const std::map<std::string, std::string>& m);

// A parsed value as a library value. Integers keep their exact 64-bit value; of a key
// given twice the last one wins.
json to_json(const Value& v);
ordered_json to_ordered_json(const Value& v);
// A library value in the ordered form, keeping the (sorted) key order it has.
ordered_json to_ordered_json(const json& j);
// And back: keys sorted by byte.
json to_json(const ordered_json& j);

}  // namespace jsonio
