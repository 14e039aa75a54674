// Views reach the store through this context so that tests can hand each render its own
// store; the page uses the one store of the store module.
import { createContext, useContext } from "react";
import { appStore, type AppStore, type AppStoreHook } from "../../store/appStore";
import type { AppActions } from "../../store/slice";

export const StoreContext = createContext<AppStoreHook>(appStore);

/** The store itself, for actions and one-off reads. */
export function useStoreApi(): AppStoreHook {
  return useContext(StoreContext);
}

/** One field (or a value derived from fields) of the store; redraws only when it changes. */
export function useStore<T>(selector: (s: AppStore) => T): T {
  const store = useContext(StoreContext);
  return store(selector);
}

// One set of forwarders per store, made on first use.
const forwarders = new WeakMap<AppStoreHook, AppActions>();

/**
 * The store's actions, each calling the one the store holds when it is called. A view that
 * kept `getState()` from its render for its handlers kept that render's whole state alive
 * (an earlier run's answer and flow list among it) until it drew again; these hold the store
 * alone.
 */
export function actionsOf(store: AppStoreHook): AppActions {
  let actions = forwarders.get(store);
  if (actions === undefined) {
    const made: Record<string, (...args: unknown[]) => unknown> = {};
    for (const [key, value] of Object.entries(store.getState())) {
      if (typeof value !== "function") continue;
      made[key] = (...args) => (store.getState() as unknown as Record<string, (...a: unknown[]) => unknown>)[key](...args);
    }
    actions = made as unknown as AppActions;
    forwarders.set(store, actions);
  }
  return actions;
}

/** The store's actions for a view's handlers (see actionsOf). */
export function useStoreActions(): AppActions {
  return actionsOf(useContext(StoreContext));
}
