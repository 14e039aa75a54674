#pragma once
// Texts a peer chose, kept for longer than one exchange (a client's name, a label made of
// a tool's name), cut to a bound between two code points, the cut marked.

#include <cstddef>
#include <string>
#include <string_view>

namespace mcpkit {

// `text` when it has at most `max_bytes` bytes; else its longest start that, with "…"
// appended, has at most that many and ends between two code points, followed by "…".
std::string bounded_text(std::string_view text, std::size_t max_bytes);

}  // namespace mcpkit
