#pragma once
// What commands need of the window shell: sending named events to the page. The shell
// implements it; tests record what was sent.

#include <string>
#include <string_view>

#include "jsonio/write.hpp"
#include "rt/result.hpp"

namespace commands {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Writes the payload as JSON and sends it to every page listener.
  virtual rt::Result<void, std::string> emit(std::string_view event, const jsonio::ordered_json& payload) = 0;
};

}  // namespace commands
