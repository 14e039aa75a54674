// Arguments left for the inspector by another view, taken once when an item view is made.
import { useEffect, useState } from "react";
import type { CatalogKind } from "../../types";
import type { PendingArgs } from "../../store/state";
import { useStoreApi } from "../common/storeContext";

/**
 * The pending arguments' text when they belong to this view's item, else null. Whatever
 * was pending is cleared at once, so it can never reach a view made later.
 */
export function usePendingArgs(kind: CatalogKind, name: string): string | null {
  const store = useStoreApi();
  const [taken] = useState<{ pending: PendingArgs | null; argsJson: string | null }>(() => {
    const s = store.getState();
    const pending = s.pendingArgs;
    const mine = pending !== null && pending.serverId === s.selectedServerId && pending.kind === kind && pending.name === name;
    return { pending, argsJson: mine ? pending.argsJson : null };
  });
  useEffect(() => {
    // Arguments left after this view was made are not this view's to drop.
    if (taken.pending !== null && store.getState().pendingArgs === taken.pending) store.getState().setPendingArgs(null);
  }, [store, taken]);
  return taken.argsJson;
}
