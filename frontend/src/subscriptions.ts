// The seven back-end events and what each does to the store. A mount subscribes, its
// unmount drops the subscriptions; an unmount that comes before a subscription has been
// confirmed still drops that one when it is, so no event is applied twice by a remount.
import { KeyedDebounce } from "./lib/keyedDebounce";
import type { AppStoreHook } from "./store/appStore";
import { listen, type UnlistenFn } from "./transport";
import type {
  CatalogChangedEvent,
  FlowSummary,
  FlowsStaleEvent,
  ServerHealthEvent,
  ServerProgressEvent,
  ServerStatusEvent,
} from "./types";

export const CATALOG_REFETCH_DEBOUNCE_MS = 500;

const isText = (v: unknown): v is string => typeof v === "string";
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

/** Subscribes the store to the back end's events; the returned function ends it all. */
export function subscribeBackendEvents(store: AppStoreHook): () => void {
  let ended = false;
  const refetches = new KeyedDebounce(CATALOG_REFETCH_DEBOUNCE_MS);
  const unlistens: UnlistenFn[] = [];

  // Handlers do nothing once ended: an event may already be on its way.
  const on = <T>(event: string, apply: (payload: T) => void) => {
    listen<T>(event, (e) => {
      if (!ended && isObject(e) && isObject(e.payload)) apply(e.payload);
    }).then(
      (unlisten) => {
        if (ended) void unlisten().catch(() => undefined);
        else unlistens.push(unlisten);
      },
      () => {
        // Without its subscription the page still works; the view just does not follow.
      },
    );
  };

  const state = () => store.getState();

  on<ServerStatusEvent>("server-status", (p) => {
    if (!isText(p.id) || !isText(p.status)) return;
    state().setStatus(p.id, p.status, isText(p.transport) ? p.transport : null, isText(p.detail) ? p.detail : null);
  });
  on<ServerHealthEvent>("server-health", (p) => {
    if (!isText(p.id)) return;
    state().setHealth(p.id, { latencyMs: p.latencyMs, lastSyncedMs: p.lastSyncedMs });
  });
  on<ServerProgressEvent>("server-progress", (p) => {
    if (!isText(p.token)) return;
    state().setProgress(p.token, { progress: p.progress ?? null, total: p.total, message: p.message });
  });
  on<unknown>("proxy-status", () => {
    state()
      .loadProxyStatus()
      .catch(() => undefined);
  });
  on<FlowSummary>("proxy-flow", (p) => {
    if (typeof p.id !== "number") return;
    state().appendFlow(p);
  });
  on<FlowsStaleEvent>("proxy-flows-stale", (p) => {
    const count = typeof p.notRecorded === "number" && p.notRecorded >= 0 ? p.notRecorded : 0;
    void state().flowsStale(count);
  });
  on<CatalogChangedEvent>("server-catalog-changed", (p) => {
    if (!isText(p.id)) return;
    const id = p.id;
    refetches.schedule(id, () => void state().refetchCatalog(id));
  });

  return () => {
    if (ended) return;
    ended = true;
    refetches.cancelAll();
    for (const unlisten of unlistens.splice(0)) void unlisten().catch(() => undefined);
  };
}
