// Any bytes as a peer's JSON text. The lossy reader never crashes and never nests past
// its cap; what it reads writes out as valid UTF-8 that reads back to the same text.
// Where nlohmann's strict reader applies (well-formed UTF-8, no surrogate escape, no NUL
// byte: nlohmann stops reading at one and takes what came before) the two agree: on the
// verdict, and on the value with the kind of every number, unless the text nests too deep.
// The checker that reads without building agrees with the lossy reader on every text, and
// its one-line copy reads as the value the lossy reader built. The walk that also finds the
// top-level "result" agrees with both, and finds the value the reader keeps.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "jsonio/lossy_check.hpp"
#include "jsonio/lossy_parser.hpp"
#include "jsonio/utf8.hpp"
#include "support/json_identical.hpp"

namespace {

using fuzz::check;
using json = nlohmann::json;

int depth(const json& j) {
  int deepest = 0;
  if (j.is_structured())
    for (const auto& item : j) deepest = std::max(deepest, depth(item));
  return j.is_structured() ? deepest + 1 : 0;
}

bool is_hex_at_least_8(char c) {
  return (c >= '8' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "\u" then D800..DFFF: a surrogate escape, which only the lossy reader takes alone.
bool has_surrogate_escape(std::string_view t) {
  for (std::size_t i = 0; i + 3 < t.size(); ++i)
    if (t[i] == '\\' && t[i + 1] == 'u' && (t[i + 2] == 'd' || t[i + 2] == 'D') && is_hex_at_least_8(t[i + 3]))
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = jsonio::parse_lossy(text);
  auto checked = jsonio::check_lossy(text);
  check(checked.ok() == ours.ok());
  if (!ours) check(checked.error() == ours.error());
  if (ours) {
    const std::string copy = jsonio::compact_lossy(text);
    check(copy.find_first_of("\n\r") == std::string::npos);
    auto read_copy = jsonio::parse_lossy(copy);
    check(read_copy.ok() && testing_support::json_identical(*read_copy, *ours));
  }
  auto member = jsonio::check_lossy_member(text, "result");
  check(member.ok() == checked.ok());
  if (member && checked) {
    check(member->whole.repairs == checked->repairs && member->whole.line_breaks == checked->line_breaks &&
          member->whole.string_members == checked->string_members);
    if (ours->is_object() && ours->contains("result")) {
      check(member->length > 0 && member->offset + member->length <= text.size());
      const std::string_view span = text.substr(member->offset, member->length);
      auto alone = jsonio::check_lossy(span, 1);
      check(alone.ok() && alone->repairs == member->member.repairs &&
            alone->line_breaks == member->member.line_breaks &&
            alone->string_members == member->member.string_members);
      auto value = jsonio::parse_lossy(span);
      check(value.ok() && testing_support::json_identical(*value, (*ours)["result"]));
    } else {
      check(member->length == 0);
    }
  }
  if (ours) {
    check(depth(*ours) <= jsonio::kLossyMaxDepth);
    std::string out = ours->dump();  // throws, and so fails, on invalid UTF-8
    // The same text again ("-0" reads as a signed 0 but writes as 0, which reads unsigned).
    auto again = jsonio::parse_lossy(out);
    check(again.ok() && again->dump() == out);
  }
  if (!jsonio::is_valid_utf8(text) || has_surrogate_escape(text) || text.find('\0') != std::string_view::npos) return 0;
  json theirs = json::parse(text, nullptr, false);
  if (theirs.is_discarded()) {
    check(!ours.ok());
  } else if (ours) {
    check(testing_support::json_identical(*ours, theirs));
  } else {
    check(ours.error() == jsonio::LossyError::TooDeep);
  }
  return 0;
}
