#pragma once
// The node MCP fixture servers of tests/fixtures, and the programs that start them.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace testing_support {

inline std::string fixture_script(std::string_view name) {
  return std::string(ZARVO_FIXTURES_DIR) + "/" + std::string(name);
}

// server-everything's own entry point (its bin link needs node on the child's PATH).
inline std::string server_everything_script() {
  return fixture_script("node_modules/@modelcontextprotocol/server-everything/dist/index.js");
}

// `node` as found on this process's PATH, for children that get a PATH without it.
inline std::string node_binary() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return std::filesystem::absolute(candidate).string();
  }
  throw std::runtime_error("node is not on PATH: run scripts/bootstrap");
}

// Waits (boundedly) for the first line a fixture writes to its marker file once it reached
// the state a test needs; empty when it never came.
inline std::string first_marker_line(const std::filesystem::path& file) {
  std::string line;
  for (int i = 0; i < 1000 && line.empty(); ++i) {
    std::ifstream in(file);
    std::getline(in, line);
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return line;
}

}  // namespace testing_support
