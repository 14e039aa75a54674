#pragma once
// The one application state handed to every command that reads or changes state.
// Lock order: `data` first, then `store` inside it; the secrets vault is never taken
// while either is held. A lock whose holder threw stays poisoned (rt::PoisonedLock).

#include "rt/guarded.hpp"
#include "secrets/secrets_store.hpp"
#include "store/app_data.hpp"
#include "store/store.hpp"

namespace commands {

struct AppState {
  AppState(store::Store s, store::AppData d, secrets::SecretsStore v)
      : store(std::move(s)), data(std::move(d)), secrets(std::move(v)) {}

  rt::Guarded<store::Store> store;
  rt::Guarded<store::AppData> data;
  rt::Guarded<secrets::SecretsStore> secrets;
};

// A command's outcome: its value, or the one text the front end shows.
template <class T>
using CommandResult = rt::Result<T, std::string>;

}  // namespace commands
