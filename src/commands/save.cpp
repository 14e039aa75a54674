#include "commands/save.hpp"

namespace commands {

CommandResult<void> save_locked(AppState& state, const store::AppData& data) {
  auto store = state.store.lock();
  if (auto r = store->save(data); !r) return rt::err(r.error().display());
  return {};
}

}  // namespace commands
