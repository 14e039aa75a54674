#pragma once
// What the gate reads of a request target before anything else. Pure, so it can be fuzzed.

#include <string>
#include <string_view>

namespace proxy {

// The path of a request target: without query, "/" when empty. An absolute-form target
// ("http://host/path") gives its path.
std::string_view request_path(std::string_view target);

// "{method} {path}" for the flow of a refusal, as valid UTF-8 (bad bytes become U+FFFD).
std::string request_label(std::string_view method, std::string_view path);

}  // namespace proxy
