#pragma once
#include <optional>
#include <string>

#include "jsonio/value.hpp"

namespace jsonio {

// A reading failure: the reader's message and, when the value came from text, where.
// Values read from an already parsed argument object carry no position.
struct Error {
  std::string message;
  std::optional<Pos> pos;

  // "{message} at line {line} column {column}" when a position is known.
  std::string display() const;
};

}  // namespace jsonio
