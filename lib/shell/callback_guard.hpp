#pragma once
// Runs the body of a C callback from GTK, WebKit or GLib: an exception must not unwind
// through their C frames, so one ends the process with its text.

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace shell {

[[noreturn]] inline void end_process(const char* what) {
  std::fprintf(stderr, "MCP Zarvo: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

template <class F>
auto guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    end_process(e.what());
  } catch (...) {
    end_process("unknown exception in a window callback");
  }
  std::abort();
}

}  // namespace shell
