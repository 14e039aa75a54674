#include "commands/flags.hpp"

#include <algorithm>

#include "commands/save.hpp"

namespace commands {
namespace {

bool matches(const store::Flag& f, FlagKey k) {
  return f.server_id == k.server_id && f.kind == k.kind && f.item == k.item;
}

store::Flag* find(std::vector<store::Flag>& flags, FlagKey k) {
  auto it = std::find_if(flags.begin(), flags.end(), [&](const store::Flag& f) { return matches(f, k); });
  return it == flags.end() ? nullptr : &*it;
}

store::Flag new_flag(FlagKey k) {
  store::Flag f;
  f.server_id = k.server_id;
  f.kind = k.kind;
  f.item = k.item;
  return f;
}

// Saves; on failure puts the flag list back as it was before the change.
CommandResult<void> save_or_restore(AppState& state, store::AppData& data, std::vector<store::Flag>& before) {
  if (auto r = save_locked(state, data); !r) {
    data.flags = std::move(before);
    return r;
  }
  return {};
}

}  // namespace

std::vector<store::Flag> flags_list(AppState& state) { return state.data.lock()->flags; }

CommandResult<void> flag_set(AppState& state, FlagKey key, std::string note) {
  auto data = state.data.lock();
  std::vector<store::Flag> before = data->flags;
  if (store::Flag* f = find(data->flags, key)) {
    f->note = std::move(note);
  } else {
    store::Flag created = new_flag(key);
    created.note = std::move(note);
    data->flags.push_back(std::move(created));
  }
  return save_or_restore(state, *data, before);
}

CommandResult<void> flag_set_includes(AppState& state, FlagKey key, store::FlagIncludes includes,
                                      std::optional<std::string> input_snapshot,
                                      std::optional<std::string> response_snapshot) {
  auto data = state.data.lock();
  std::vector<store::Flag> before = data->flags;
  store::Flag* f = find(data->flags, key);
  if (!f) {
    data->flags.push_back(new_flag(key));
    f = &data->flags.back();
  }
  f->includes = includes;
  f->input_snapshot = std::move(input_snapshot);
  f->response_snapshot = std::move(response_snapshot);
  return save_or_restore(state, *data, before);
}

CommandResult<void> flag_clear(AppState& state, FlagKey key) {
  auto data = state.data.lock();
  std::vector<store::Flag> before = data->flags;
  auto removed = std::erase_if(data->flags, [&](const store::Flag& f) { return matches(f, key); });
  if (removed == 0) return {};
  return save_or_restore(state, *data, before);
}

CommandResult<void> flags_clear_all(AppState& state) {
  auto data = state.data.lock();
  std::vector<store::Flag> taken = std::exchange(data->flags, {});
  return save_or_restore(state, *data, taken);
}

}  // namespace commands
