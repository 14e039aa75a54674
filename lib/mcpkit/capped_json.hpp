#pragma once
// A value rendered as pretty JSON into a text that stops growing at a cap: what follows is
// only counted. A peer that sends megabytes makes no text of megabytes here.

#include <cstddef>
#include <cstdint>
#include <string>

#include "mcpkit/message.hpp"

namespace mcpkit {

struct CappedJson {
  // The text's first `cap` + 1 bytes at most (one past the cap, so a caller knows a cut is
  // due); may end inside a code point when cut.
  std::string kept;
  // Characters (UTF-8 lead bytes) of the text past `kept`.
  std::uint64_t beyond = 0;
};

// Two-space pretty JSON with keys in byte order at every depth, ill-formed UTF-8 replaced;
// "{}" for null. What cannot be written (it throws) gives an empty text.
CappedJson capped_pretty_json(const json& value, std::size_t cap);

// The same for an object with members kept as text (RawMembers), merged in key order:
// each text is indented as the writer indents a value, its strings and numbers as the peer
// wrote them. `value` is an object or null.
CappedJson capped_pretty_json(const json& value, const RawMembers& raw, std::size_t cap);

// capped_pretty_json of the value a checked text (RawJson::text) reads as, byte for byte,
// written from the text without building the value: keys sorted and given once (the last),
// strings and numbers as the writer writes them.
CappedJson capped_pretty_text(std::string_view text, std::size_t cap);

}  // namespace mcpkit
