#include "commands/inputs.hpp"

#include <algorithm>

#include "commands/save.hpp"
#include "rt/clock.hpp"
#include "rt/uuid.hpp"

namespace commands {

CommandResult<store::SavedInput> input_save(AppState& state, std::string server_id, std::string kind,
                                            std::string item, std::string name, std::string args_json) {
  store::SavedInput rec{rt::uuid_v4(),   std::move(server_id), std::move(kind),   std::move(item),
                        std::move(name), std::move(args_json), rt::unix_millis()};
  auto data = state.data.lock();
  data->saved_inputs.push_back(rec);
  if (auto r = save_locked(state, *data); !r) {
    data->saved_inputs.pop_back();
    return rt::err(std::move(r).error());
  }
  return rec;
}

std::vector<store::SavedInput> inputs_list(AppState& state, std::string_view server_id, std::string_view kind,
                                           std::string_view item) {
  auto data = state.data.lock();
  std::vector<store::SavedInput> out;
  for (const auto& s : data->saved_inputs)
    if (s.server_id == server_id && s.kind == kind && s.item == item) out.push_back(s);
  std::stable_sort(out.begin(), out.end(),
                   [](const store::SavedInput& a, const store::SavedInput& b) { return a.created_ms > b.created_ms; });
  return out;
}

CommandResult<void> input_rename(AppState& state, std::string_view id, std::string name) {
  auto data = state.data.lock();
  auto& list = data->saved_inputs;
  auto it = std::find_if(list.begin(), list.end(), [&](const store::SavedInput& s) { return s.id == id; });
  if (it == list.end()) return rt::err(std::string("unknown saved input"));
  std::string old = std::exchange(it->name, std::move(name));
  if (auto r = save_locked(state, *data); !r) {
    it->name = std::move(old);
    return r;
  }
  return {};
}

CommandResult<void> input_delete(AppState& state, std::string_view id) {
  auto data = state.data.lock();
  auto& list = data->saved_inputs;
  auto it = std::find_if(list.begin(), list.end(), [&](const store::SavedInput& s) { return s.id == id; });
  if (it == list.end()) return {};
  auto index = it - list.begin();
  store::SavedInput removed = std::move(*it);
  list.erase(it);
  if (auto r = save_locked(state, *data); !r) {
    list.insert(list.begin() + index, std::move(removed));
    return r;
  }
  return {};
}

}  // namespace commands
