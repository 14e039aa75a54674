// The proxy view's main area: the address of the chosen scope, the diagram, the live flow
// list and the detail of the selected flow.
import { useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useStore, useStoreActions, useStoreApi } from "../common/storeContext";
import { usePageWatched } from "../frame/usePageWatched";
import { FlowDetailView } from "../flowDetail/FlowDetailView";
import { scopeEndpoint, scopeUrl } from "./endpoints";
import { FlowPageHead } from "./FlowPageHead";
import { LiveFlowList } from "./LiveFlowList";
import { ProxyCrumb } from "./ProxyCrumb";
import { scopeCleared, scopedFlows } from "./scopedFlows";
import { Topology } from "./Topology";

export const RATE_TICK_MS = 5000;

export function notRecordedText(n: number): string {
  return `${n} ${n === 1 ? "flow" : "flows"} not recorded: the recorder fell behind`;
}

export function ConnectionFlowPage() {
  const store = useStoreApi();
  const status = useStore((s) => s.proxyStatus);
  const scope = useStore((s) => s.proxyScope);
  const flows = useStore((s) => s.flows);
  const clearedAll = useStore((s) => s.flowClearedAllId);
  const clearedServer = useStore((s) => s.flowClearedServerId);
  const selectedFlowId = useStore((s) => s.selectedFlowId);
  const notRecorded = useStore((s) => s.flowsNotRecorded);
  const fitWidth = useStore((s) => s.uiPrefs.fitWidth);
  const serverName = useStore((s) => (s.proxyScope === "all" ? undefined : s.servers.find((x) => x.id === s.proxyScope)?.name));
  const [error, setError] = useState<string | null>(null);
  // Redraws the page while the proxy runs, so the per-minute rate moves on with the clock.
  const [, tick] = useReducer((n: number) => n + 1, 0);
  const running = status?.running === true;
  // Unseen (its window in the background or hidden) the page skips the tick, and catches
  // up at once when it is seen again.
  const watched = usePageWatched();
  const missedTicks = useRef(false);

  useEffect(() => {
    if (!running) return;
    if (!watched) {
      missedTicks.current = true;
      return;
    }
    // The proxy tells of its starts and stops only; clients come and go between them, so
    // the same tick reloads the status that lists them (a failure keeps the last one).
    const reload = (): void => {
      tick();
      store.getState().loadProxyStatus().catch(() => undefined);
    };
    if (missedTicks.current) {
      missedTicks.current = false;
      reload();
    }
    const timer = setInterval(reload, RATE_TICK_MS);
    return () => clearInterval(timer);
  }, [running, watched, store]);

  const endpoint = scopeEndpoint(status, scope);
  // A scope whose endpoint the proxy no longer lists still names its server.
  const scopeName = endpoint?.name ?? (scope === "all" ? "All servers" : (serverName ?? scope));
  const scoped = useMemo(() => scopedFlows(flows, scope, clearedAll, clearedServer), [flows, scope, clearedAll, clearedServer]);
  const actions = useStoreActions();

  return (
    <main className="inspector proxy-inspector" data-testid="proxy-inspector" aria-label="Connection flow">
      <ProxyCrumb scopeLabel={scopeName} endpoints={status?.endpoints ?? []} />
      {status && (
        <div className="proxy-scroll">
          <div className={fitWidth ? "proxy-content fit" : "proxy-content"} data-testid="proxy-content">
            <FlowPageHead status={status} url={scopeUrl(status, endpoint)} flows={scoped} setError={setError} />
            {error !== null && (
              <p className="proxy-error tone-danger" role="alert" data-testid="flow-page-error">
                {error}
              </p>
            )}
            {notRecorded > 0 && (
              <p className="proxy-error tone-warn" role="status" data-testid="flows-not-recorded">
                {notRecordedText(notRecorded)}
              </p>
            )}
            <Topology status={status} />
            {running && (
              <LiveFlowList
                flows={scoped}
                selectedId={selectedFlowId}
                onSelect={actions.selectFlow}
                scopeSlug={endpoint?.slug ?? "all servers"}
                scopeServerId={scope === "all" ? null : scope}
                scopeServerName={scope === "all" ? null : scopeName}
                scopeCleared={scopeCleared(scope, clearedAll, clearedServer)}
                onClearAll={actions.clearAllFlow}
                onClearServer={actions.clearServerFlow}
              />
            )}
            {running && selectedFlowId !== null && <FlowDetailView flowId={selectedFlowId} />}
          </div>
        </div>
      )}
    </main>
  );
}
