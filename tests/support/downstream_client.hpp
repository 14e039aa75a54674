#pragma once
// The SDK's own client (tests/fixtures/downstream_client.mjs) as a child process driven by
// commands: a test sends requests, cancellations and notifications and reads the events the
// client prints, one JSON line each. Lines read past while looking for one event are kept,
// in order, for later calls, so no line is lost. Every wait is bounded. Not thread-safe:
// one test thread drives it.

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rt/runtime.hpp"
#include "support/json_line_child.hpp"

namespace testing_support {

struct DownstreamClientOptions {
  std::string name = "downstream";
  // The client capabilities it declares; it answers only the server requests they allow.
  nlohmann::json caps = nlohmann::json::object();
  std::optional<std::string> bearer{};
  // Answers by method: a result, {"error": {"code", "message"}} or "hang".
  std::optional<nlohmann::json> answers{};
  std::map<std::string, std::string> env{};
  // The SDK package the client is built from; empty for the fixtures' current one.
  std::string sdk{};
};

class DownstreamClient {
 public:
  using Options = DownstreamClientOptions;

  // Starts the client and waits for its first line: connected, or failed (the client
  // has then exited with status 1).
  DownstreamClient(rt::Runtime& rt, const std::string& url, Options options = {})
      : child_(rt, "downstream_client.mjs", {url}, environment(std::move(options))) {
    connected_ = child_.read_line();
  }
  DownstreamClient(const DownstreamClient&) = delete;
  DownstreamClient& operator=(const DownstreamClient&) = delete;

  // {"event":"connected","session","server","capabilities","instructions","protocolVersion"}, or
  // {"event":"failed","message"}.
  const nlohmann::json& connected() const { return connected_; }
  std::string session() const { return connected_.value("session", ""); }

  // The oldest line not yet handed out.
  nlohmann::json next() {
    if (!backlog_.empty()) {
      auto line = std::move(backlog_.front());
      backlog_.pop_front();
      return line;
    }
    return read_line();
  }

  // The oldest line with this event (and this command id, when given); lines before it stay
  // for later calls.
  nlohmann::json next_event(const std::string& event, std::optional<int> id = {}) {
    return take([&](const nlohmann::json& line) { return line.value("event", "") == event && has_id(line, id); });
  }

  // The oldest "notification" line for this method.
  nlohmann::json next_notification(const std::string& method) {
    return take([&](const nlohmann::json& line) {
      return line.value("event", "") == "notification" && line.value("method", "") == method;
    });
  }

  void send(const nlohmann::json& command) { child_.write_line(command.dump()); }

  // Sends request `id` and returns its "result" or "error" line.
  nlohmann::json request(int id, const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                         nlohmann::json extra = nlohmann::json::object()) {
    start_request(id, method, params, std::move(extra));
    return wait_answer(id);
  }
  // Sends request `id` without waiting; wait_answer(id) collects it. `extra` adds fields to
  // the command: {"progress": true}, {"timeoutMs": N}.
  void start_request(int id, const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                     nlohmann::json extra = nlohmann::json::object()) {
    extra["op"] = "request";
    extra["id"] = id;
    extra["method"] = method;
    extra["params"] = params;
    send(extra);
  }
  // The "result" or "error" line of command `id`.
  nlohmann::json wait_answer(int id) {
    return take([&](const nlohmann::json& line) {
      auto event = line.value("event", "");
      return (event == "result" || event == "error") && has_id(line, id);
    });
  }

  void cancel(int id, const std::string& reason) {
    send({{"op", "cancel"}, {"id", id}, {"reason", reason}});
    (void)next_event("cancelled", id);
  }
  void notify(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
    send({{"op", "notify"}, {"method", method}, {"params", params}});
  }

  // Ends the session (DELETE) and waits for the client to say so and exit.
  void close() {
    send({{"op", "close"}});
    (void)next_event("closed");
  }
  // Closes the connection without ending the session.
  void drop() {
    send({{"op", "drop"}});
    (void)next_event("dropped");
  }

  // The "notification" lines printed so far, oldest first, taken out of the backlog;
  // never waits: it reads only what the client has already written.
  std::vector<nlohmann::json> drain_notifications() { return drain_events("notification"); }
  // The same for any event ("progress", "server_request", ...).
  std::vector<nlohmann::json> drain_events(const std::string& event) {
    read_available();
    std::vector<nlohmann::json> found;
    for (auto it = backlog_.begin(); it != backlog_.end();) {
      if (it->value("event", "") == event) {
        found.push_back(std::move(*it));
        it = backlog_.erase(it);
      } else {
        ++it;
      }
    }
    return found;
  }

  int exit_code() { return child_.exit_code(); }

 private:
  static bool has_id(const nlohmann::json& line, std::optional<int> id) {
    return !id || (line.contains("id") && line["id"] == *id);
  }
  // The oldest line `wanted` accepts, from the backlog first; lines read past are kept.
  template <class Pred>
  nlohmann::json take(Pred wanted) {
    for (auto it = backlog_.begin(); it != backlog_.end(); ++it) {
      if (wanted(*it)) {
        auto line = std::move(*it);
        backlog_.erase(it);
        return line;
      }
    }
    for (;;) {
      auto line = read_line();
      if (wanted(line)) return line;
      backlog_.push_back(std::move(line));
    }
  }

  nlohmann::json read_line() { return child_.read_line(); }
  void read_available() {
    for (auto& line : child_.available_lines()) backlog_.push_back(std::move(line));
  }
  static std::map<std::string, std::string> environment(Options options) {
    auto env = std::move(options.env);
    env["DOWNSTREAM_NAME"] = options.name;
    env["DOWNSTREAM_CAPS"] = options.caps.dump();
    if (options.bearer) env["DOWNSTREAM_BEARER"] = *options.bearer;
    if (options.answers) env["DOWNSTREAM_ANSWERS"] = options.answers->dump();
    if (!options.sdk.empty()) env["DOWNSTREAM_SDK"] = options.sdk;
    return env;
  }

  JsonLineChild child_;
  std::deque<nlohmann::json> backlog_;
  nlohmann::json connected_;
};

}  // namespace testing_support
