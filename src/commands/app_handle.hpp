#pragma once
// What commands need of the window shell: sending named events to the page and opening
// URLs in the user's browser. The shell implements it; tests record what was asked.

#include <cstddef>
#include <string>
#include <string_view>

#include "jsonio/write.hpp"
#include "rt/result.hpp"

namespace commands {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Writes the payload as JSON and sends it to every page listener. May run under the
  // manager's connect gate lock, so it must never wait on another thread nor call the manager.
  virtual rt::Result<void, std::string> emit(std::string_view event, const jsonio::ordered_json& payload) = 0;
  // Hands the URL to the default browser and returns without waiting for it.
  virtual rt::Result<void, std::string> open_url(std::string_view url) = 0;
  // Deliveries handed to the page that it has not run yet, so that senders of events an
  // outside peer can multiply hold back when the page falls behind. Any thread; never waits.
  // 0 where the page's pace cannot be seen.
  virtual std::size_t page_backlog() const { return 0; }
};

}  // namespace commands
