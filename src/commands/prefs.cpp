#include "commands/prefs.hpp"

#include "commands/save.hpp"
#include "telemetry/switches.hpp"

namespace commands {

store::UiPrefs ui_prefs(AppState& state) { return state.data.lock()->ui; }

CommandResult<void> ui_set_prefs(AppState& state, store::UiPrefs prefs) {
  auto data = state.data.lock();
  store::UiPrefs old = std::exchange(data->ui, std::move(prefs));
  if (auto r = save_locked(state, *data); !r) {
    data->ui = std::move(old);
    return r;
  }
  telemetry::CRASH_ENABLED.store(data->ui.crash_reports);
  telemetry::ANALYTICS_ENABLED.store(data->ui.analytics);
  return {};
}

}  // namespace commands
