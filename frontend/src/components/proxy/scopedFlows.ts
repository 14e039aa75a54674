// The flows a scope of the proxy view lists, after the view's own clearing.
import { isFlowHidden } from "../../lib/flows";
import type { FlowSummary } from "../../types";

/** Every shown flow for "all"; a server's shown flows for its id. Oldest first, as held. */
export function scopedFlows(
  flows: readonly FlowSummary[],
  scope: string,
  clearedAllId: number,
  clearedServerId: Readonly<Record<string, number>>,
): FlowSummary[] {
  return flows.filter(
    (f) => (scope === "all" || f.serverId === scope) && !isFlowHidden(f, clearedAllId, clearedServerId),
  );
}

/** Whether a clear has ever reached the scope, so an empty list reads as cleared. */
export function scopeCleared(scope: string, clearedAllId: number, clearedServerId: Readonly<Record<string, number>>): boolean {
  if (clearedAllId > 0) return true;
  if (scope === "all") return false;
  return Object.hasOwn(clearedServerId, scope) && clearedServerId[scope] > 0;
}
