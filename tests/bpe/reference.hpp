#pragma once
// The node side of the token tests: scripts of this directory run against the reference
// encoders in tests/fixtures/node_modules, and the golden file they wrote.

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"

namespace bpe_test {

inline std::string test_file(const std::string& name) { return std::string(ZARVO_BPE_TEST_DIR) + "/" + name; }

// Standard output of `node <script> <args>`; throws when it does not exit with 0.
inline std::string run_node(const std::string& script, const std::string& args) {
  std::string command = "'" + testing_support::node_binary() + "' '" + test_file(script) + "' " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed: " + command);
  std::string out;
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

inline std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.push_back(nlohmann::json::parse(text.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A reference case's text: "text" (repeated "repeat" times) or the bytes of "hex".
inline std::string case_text(const nlohmann::json& c) {
  if (c.contains("hex")) {
    const std::string hex = c.at("hex").get<std::string>();
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  }
  std::string text = c.at("text").get<std::string>();
  if (!c.contains("repeat")) return text;
  std::string out;
  for (int i = c.at("repeat").get<int>(); i > 0; --i) out += text;
  return out;
}

inline std::string case_name(const nlohmann::json& c, std::size_t index) {
  return c.value("name", "case " + std::to_string(index));
}

}  // namespace bpe_test
