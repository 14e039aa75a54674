// The shipped live flow list alone, held the way the proxy view holds it: the store's flows
// scoped to "all" after the view's clearing, over a store of its own that takes new flows
// through the same action the event pump calls.
import { useMemo } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { StoreContext, useStore, useStoreApi } from "../../../frontend/src/components/common/storeContext";
import { LiveFlowList } from "../../../frontend/src/components/proxy/LiveFlowList";
import { scopeCleared, scopedFlows } from "../../../frontend/src/components/proxy/scopedFlows";
import { createAppStore } from "../../../frontend/src/store/appStore";
import "../../../frontend/src/index.css";
import "./frame.css";
import { installFlowProbes } from "./flowProbes";

function FlowListHost() {
  const store = useStoreApi();
  const flows = useStore((s) => s.flows);
  const clearedAll = useStore((s) => s.flowClearedAllId);
  const clearedServer = useStore((s) => s.flowClearedServerId);
  const selectedFlowId = useStore((s) => s.selectedFlowId);
  const scoped = useMemo(() => scopedFlows(flows, "all", clearedAll, clearedServer), [flows, clearedAll, clearedServer]);
  const actions = store.getState();
  return (
    <LiveFlowList
      flows={scoped}
      selectedId={selectedFlowId}
      onSelect={actions.selectFlow}
      scopeSlug="all servers"
      scopeServerId={null}
      scopeServerName={null}
      scopeCleared={scopeCleared("all", clearedAll, clearedServer)}
      onClearAll={actions.clearAllFlow}
      onClearServer={actions.clearServerFlow}
    />
  );
}

const container = document.getElementById("root")!;
let root: Root | null = null;
let store: ReturnType<typeof createAppStore> | null = null;

installFlowProbes({
  show(flows) {
    store = createAppStore();
    for (const f of flows) store.getState().appendFlow(f);
    root = createRoot(container);
    root.render(
      <StoreContext.Provider value={store}>
        <FlowListHost />
      </StoreContext.Provider>,
    );
  },
  append(flow) {
    store!.getState().appendFlow(flow);
  },
  clear() {
    flushSync(() => root?.unmount());
    root = null;
    store = null;
  },
});
