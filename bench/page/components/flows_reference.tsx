// The plain React list the live flow list is measured against: one memoised row a flow,
// keyed by id, newest first, in one state array that keeps the newest 500.
import { memo, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import type { FlowSummary } from "../../../frontend/src/types";
import "./frame.css";
import "./reference.css";
import { installFlowProbes } from "./flowProbes";

const KEPT = 500;

const Row = memo(function Row({ flow }: { flow: FlowSummary }) {
  return (
    <div className="ref-row" data-flow-id={flow.id}>
      <span>{new Date(flow.tsMs).toLocaleTimeString()}</span>
      <span>
        {flow.method} {flow.client} → {flow.serverName}
      </span>
      <span>{flow.status}</span>
      <span>{flow.ms}</span>
      <span>{flow.tokens}</span>
    </div>
  );
});

let add: ((flow: FlowSummary) => void) | null = null;

function PlainList({ initial }: { initial: FlowSummary[] }) {
  const [rows, setRows] = useState(() => [...initial].reverse().slice(0, KEPT));
  add = (flow) => setRows((r) => [flow, ...r.slice(0, KEPT - 1)]);
  return (
    <div className="ref-rows">
      {rows.map((f) => (
        <Row key={f.id} flow={f} />
      ))}
    </div>
  );
}

const container = document.getElementById("root")!;
let root: Root | null = null;

installFlowProbes({
  show(flows) {
    root = createRoot(container);
    root.render(<PlainList initial={flows} />);
  },
  // Drawn at once, as the store's subscribers are.
  append(flow) {
    flushSync(() => add!(flow));
  },
  clear() {
    flushSync(() => root?.unmount());
    root = null;
    add = null;
  },
});
