#pragma once
// How a command's outcome becomes the page's answer: a value is written as JSON text, a
// body without a value answers null, a failed body answers its text unchanged.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "jsonio/write.hpp"
#include "rt/result.hpp"
#include "shell/invocation.hpp"

namespace app {

struct Answer {
  bool ok = true;
  std::string text;  // JSON text when ok, else the error text
};

// Every call is answered through this, exactly once.
void deliver(shell::Reply& reply, Answer answer);

inline std::string json_text(const jsonio::JsonText& written) { return written.text; }
inline std::string json_text(const jsonio::ordered_json& j) { return jsonio::dump_compact(j); }
inline std::string json_text(const jsonio::json& j) { return jsonio::dump_compact(j); }
std::string json_text(const std::string& s);
// Records by their own to_json, found next to the record's type.
template <class T>
std::string json_text(const T& record) {
  return jsonio::dump_compact(to_json(record));
}
template <class T>
std::string json_text(const std::optional<T>& value) {
  return value ? json_text(*value) : std::string("null");
}
template <class T>
std::string json_text(const std::vector<T>& items) {
  std::string out = "[";
  for (const T& item : items) {
    if (out.size() > 1) out += ',';
    out += json_text(item);
  }
  out += ']';
  return out;
}

inline Answer answer_null() { return {true, "null"}; }

template <class T>
Answer answer_of(rt::Result<T, std::string> outcome) {
  if (!outcome) return {false, std::move(outcome).error()};
  if constexpr (std::is_void_v<T>) {
    return answer_null();
  } else {
    return {true, json_text(*outcome)};
  }
}
// A body that never fails.
template <class T>
Answer answer_of(const T& value) {
  return {true, json_text(value)};
}

}  // namespace app
