#pragma once
// What the proxy's tests send it: curl for exact HTTP/1.1 and h2c answers, and MCP requests
// as a client writes them.


#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "server_test_support.hpp"

namespace proxy_test {

struct HttpAnswer {
  int status = 0;
  std::string head;  // status line and header fields
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
      const std::size_t end = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos && colon == name.size()) {
        bool same = true;
        for (std::size_t i = 0; i < colon; ++i) same = same && std::tolower(line[i]) == std::tolower(name[i]);
        if (same) return line.substr(line.find_first_not_of(' ', colon + 1));
      }
      at = end;
    }
    return std::nullopt;
  }
  // The JSON of the first SSE "data:" line that holds one, or of a JSON body.
  nlohmann::json message() const {
    if (!body.empty() && body[0] == '{') return nlohmann::json::parse(body);
    const std::size_t at = body.find("data: {");
    if (at == std::string::npos) throw std::runtime_error("no message in: " + body);
    const std::size_t end = body.find('\n', at);
    return nlohmann::json::parse(body.substr(at + 6, end - at - 6));
  }
};

enum class Protocol { http1, h2c };

inline const char* name_of(Protocol p) { return p == Protocol::h2c ? "h2c" : "HTTP/1.1"; }

// One request with curl; `extra` are curl's own arguments (-H, -X, -d, ...) before the URL.
inline HttpAnswer curl(Protocol protocol, const std::string& url, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv{"curl", "-sS", "-i", "--max-time", "20"};
  if (protocol == Protocol::h2c) argv.push_back("--http2-prior-knowledge");
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  http_test::Child run(argv);
  const int exit_code = run.finish();
  const std::string& output = run.output();
  if (exit_code != 0) throw std::runtime_error("curl failed with " + std::to_string(exit_code) + ": " + output);
  HttpAnswer a;
  const std::size_t split = output.find("\r\n\r\n");
  a.head = output.substr(0, split);
  a.body = split == std::string::npos ? "" : output.substr(split + 4);
  const std::size_t space = a.head.find(' ');
  a.status = std::stoi(a.head.substr(space + 1, 3));
  return a;
}

inline std::string initialize_body(std::string client = "curl", int id = 1) {
  nlohmann::json params = {{"protocolVersion", "2025-11-25"},
                           {"capabilities", nlohmann::json::object()},
                           {"clientInfo", {{"name", std::move(client)}, {"version", "1"}}}};
  nlohmann::json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "initialize"}, {"params", params}};
  return m.dump();
}

inline std::string request_body(std::string method, nlohmann::json params = nlohmann::json::object(), int id = 2) {
  nlohmann::json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
  return m.dump();
}

// The headers of an MCP POST, with Authorization when a token is given and the session's
// id when there is one.
inline std::vector<std::string> mcp_post(const std::string& body, std::optional<std::string> token = std::nullopt,
                                         std::optional<std::string> session = std::nullopt) {
  std::vector<std::string> args{"-X", "POST", "-H", "Content-Type: application/json",
                                "-H", "Accept: application/json, text/event-stream", "--data-binary", body};
  if (token) args.insert(args.end(), {"-H", "Authorization: Bearer " + *token});
  if (session) args.insert(args.end(), {"-H", "Mcp-Session-Id: " + *session, "-H", "MCP-Protocol-Version: 2025-11-25"});
  return args;
}

// Bytes no client sends go over a plain socket.
using RawConnection = http_test::RawClient;

}  // namespace proxy_test
