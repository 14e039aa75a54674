// The shipped flow detail alone, over a store of its own. It loads the flow through the api
// as in the window; the shell's message handler is the front-end tests' scripted stand-in,
// answering "proxy_flow_detail" at once with the JSON text kept for the flow.
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { StoreContext } from "../../../frontend/src/components/common/storeContext";
import { FlowDetailView } from "../../../frontend/src/components/flowDetail/FlowDetailView";
import { createAppStore } from "../../../frontend/src/store/appStore";
import { ScriptedTransport } from "../../../frontend/src/test/scriptedTransport";
import "../../../frontend/src/index.css";
import "./frame.css";
import { installDetailProbes } from "./detailProbes";

const replies = new Map<number, string>();
new ScriptedTransport().install().answer("proxy_flow_detail", (args) => ({ rawJson: replies.get(Number(args.id)) ?? "null" }));

const container = document.getElementById("root")!;
let root: Root | null = null;

installDetailProbes({
  keep: (id, reply) => replies.set(id, reply),
  open(id) {
    root = createRoot(container);
    root.render(
      <StoreContext.Provider value={createAppStore()}>
        <FlowDetailView flowId={id} />
      </StoreContext.Provider>,
    );
  },
  clear() {
    flushSync(() => root?.unmount());
    root = null;
    replies.clear();
  },
  bodies: () => [
    container.querySelector('[data-testid="rr-request"] pre'),
    container.querySelector('[data-testid="rr-response"] pre'),
  ],
});
