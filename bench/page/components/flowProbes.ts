// What the benchmark driver asks of a flow list page, ours or the reference, in the same
// words: hold a list of flows, take one more, and say whether a flow's row is on screen.
import type { FlowSummary } from "../../../frontend/src/types";

export interface FlowListPage {
  /** Draws the list over `flows`, oldest first. */
  show(flows: FlowSummary[]): void;
  append(flow: FlowSummary): void;
  clear(): void;
}

declare global {
  interface Window {
    __benchFlows: {
      show(flows: FlowSummary[]): void;
      append(flow: FlowSummary): void;
      clear(): void;
      /** Whether the row of flow `id` is on the page. */
      has(id: number): boolean;
      /** How many rows are on the page. */
      rows(): number;
    };
  }
}

export function installFlowProbes(page: FlowListPage): void {
  const root = document.getElementById("root")!;
  window.__benchFlows = {
    show: (f) => page.show(f),
    append: (f) => page.append(f),
    clear: () => page.clear(),
    has: (id) => root.querySelector(`[data-flow-id="${id}"]`) !== null,
    rows: () => root.querySelectorAll("[data-flow-id]").length,
  };
}
