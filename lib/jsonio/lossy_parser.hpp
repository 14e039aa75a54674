#pragma once
// Reader for JSON text a peer sends (a stdio line, an SSE event, an HTTP body), building
// the nlohmann value directly. The grammar is strict: one RFC 8259 value with white space
// around it (a leading BOM is skipped, as nlohmann's reader does). The text is read the
// lossy way: a raw ill-formed UTF-8 sequence or a lone surrogate escape becomes U+FFFD,
// since a server that cuts a string inside an emoji should lose that character, not the
// whole message. Nesting is capped before anything is built, so no later walk over the
// value (copy, dump, comparison) can exhaust a stack.
//
// Numbers read as nlohmann reads them: an integer that fits is unsigned when not negative
// and signed otherwise ("-0" is the signed integer 0), any other number is a double, and
// a number beyond the double range is refused. Of a key given twice the last value stays.
// Calls share nothing; any thread may call it.

#include <string_view>

#include <nlohmann/json.hpp>

#include "rt/result.hpp"

namespace jsonio {

// Levels of arrays and objects a text may nest. Protocol messages use a handful for
// their envelope and JSON Schemas rarely go past twenty; this keeps every recursive
// walk over a value a few hundred frames deep at most.
inline constexpr int kLossyMaxDepth = 128;

enum class LossyError {
  Invalid,  // not one JSON value
  TooDeep,  // nested deeper than kLossyMaxDepth
};

rt::Result<nlohmann::json, LossyError> parse_lossy(std::string_view text);

}  // namespace jsonio
