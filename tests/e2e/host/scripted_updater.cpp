#include "scripted_updater.hpp"

#include "shell/arg_reader.hpp"
#include "shell/resource_table.hpp"

namespace e2e_host {
namespace {

constexpr std::string_view kCommands[] = {"check", "download", "download_and_install", "install"};

bool known(std::string_view command) {
  for (auto c : kCommands)
    if (c == command) return true;
  return false;
}

// The shell's refusal of an id that names nothing.
std::string invalid_id(std::uint64_t rid) { return shell::ResourceTable::invalid_id_text(rid); }

}  // namespace

bool ScriptedUpdater::script(const std::string& command, Script script) {
  if (!known(command)) return false;
  std::lock_guard lock(mutex_);
  scripts_[command] = std::move(script);
  return true;
}

std::optional<ScriptedUpdater::Script> ScriptedUpdater::scripted(std::string_view command) {
  std::lock_guard lock(mutex_);
  auto it = scripts_.find(command);
  if (it == scripts_.end()) return std::nullopt;
  return it->second;
}

bool ScriptedUpdater::holds(std::uint64_t rid, Kind kind) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(rid);
  return it != held_.end() && it->second == kind;
}

std::uint64_t ScriptedUpdater::hold(Kind kind) {
  std::lock_guard lock(mutex_);
  const std::uint64_t rid = next_rid_++;
  held_.emplace(rid, kind);
  return rid;
}

bool ScriptedUpdater::close(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  return held_.erase(rid) > 0;
}

jsonio::ordered_json ScriptedUpdater::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool ScriptedUpdater::handle(std::string_view command, const jsonio::Value& args,
                             const std::shared_ptr<shell::Reply>& reply, const ToChannel& to_channel) {
  if (!known(command)) return false;
  {
    std::lock_guard lock(mutex_);
    jsonio::ordered_json call;
    call["command"] = std::string(command);
    call["args"] = jsonio::to_ordered_json(args);
    calls_.push_back(std::move(call));
  }

  // The arguments are checked as the real extension checks them, before any script.
  shell::ArgReader a(command, args);
  std::uint64_t channel = 0;
  if (command == "download" || command == "download_and_install") {
    channel = a.u64("onEvent");
    const std::uint64_t rid = a.u64("rid");
    if (!a) {
      reply->reject(a.failure());
      return true;
    }
    if (!holds(rid, Kind::update)) {
      reply->reject(invalid_id(rid));
      return true;
    }
  } else if (command == "install") {
    const std::uint64_t update_rid = a.u64("updateRid");
    const std::uint64_t bytes_rid = a.u64("bytesRid");
    if (!a) {
      reply->reject(a.failure());
      return true;
    }
    if (!holds(update_rid, Kind::update)) {
      reply->reject(invalid_id(update_rid));
      return true;
    }
    if (!holds(bytes_rid, Kind::bytes)) {
      reply->reject(invalid_id(bytes_rid));
      return true;
    }
  }

  auto script = scripted(command);
  if (!script) {
    reply->reject("updater: no answer is scripted for " + std::string(command));
    return true;
  }
  for (const auto& event : script->events) to_channel(channel, jsonio::dump_compact(event));
  if (!script->ok) {
    reply->reject(script->value.is_string() ? script->value.get<std::string>() : jsonio::dump_compact(script->value));
    return true;
  }
  if (command == "check") {
    if (script->value.is_null()) {
      reply->resolve_json("null");
      return true;
    }
    // The found update as the real extension answers it: its resource id first.
    jsonio::ordered_json found;
    found["rid"] = hold(Kind::update);
    if (script->value.is_object())
      for (const auto& [key, value] : script->value.items())
        if (key != "rid") found[key] = value;
    reply->resolve_json(jsonio::dump_compact(found));
    return true;
  }
  if (command == "download") {
    reply->resolve_json(std::to_string(hold(Kind::bytes)));
    return true;
  }
  reply->resolve_json("null");
  return true;
}

}  // namespace e2e_host
