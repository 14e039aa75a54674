// One recorded flow in the live list. Memoised: a new flow or a new selection redraws only
// the rows whose own props changed, so a list of 500 stays cheap to append to.
import { memo } from "react";
import { clockTime, formatTokens } from "../../lib/format";
import { httpStatusTone } from "../../lib/tones";
import type { FlowSummary } from "../../types";

export function flowRoute(flow: FlowSummary): string {
  return flow.direction === "out" ? `${flow.serverName} → ${flow.client}` : `${flow.client} → ${flow.serverName}`;
}

interface Props {
  flow: FlowSummary;
  selected: boolean;
  onPress(id: number, row: HTMLElement): void;
}

export const FlowRow = memo(function FlowRow({ flow, selected, onPress }: Props) {
  return (
    <button
      type="button"
      className={selected ? "flow-row flow-grid active" : "flow-row flow-grid"}
      data-testid={`flow-row-${flow.id}`}
      data-flow-id={flow.id}
      aria-pressed={selected}
      onClick={(e) => onPress(flow.id, e.currentTarget)}
    >
      <span className="mono flow-time">{clockTime(flow.tsMs)}</span>
      <span className="flow-call">
        <span className="mono flow-method ellipsis">{flow.method}</span>
        <span className="hint flow-route ellipsis">{flowRoute(flow)}</span>
      </span>
      <span>
        <span className={`pill mono tone-${httpStatusTone(flow.status)}`}>{flow.status}</span>
      </span>
      <span className="mono flow-num">{flow.ms}</span>
      <span className="mono flow-num">{flow.tokens === 0 ? "—" : formatTokens(flow.tokens)}</span>
    </button>
  );
});
