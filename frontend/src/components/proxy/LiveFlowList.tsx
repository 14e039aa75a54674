// The live list of the scope's recorded flows, newest first, with a filter, clearing and
// arrow-key selection.
import { useCallback, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { flowMatchesFilter } from "../../lib/flows";
import { textInputAttrs } from "../../lib/textInputAttrs";
import type { FlowSummary } from "../../types";
import { FlowClearMenu } from "./FlowClearMenu";
import { FlowRow } from "./FlowRow";

export interface LiveFlowListProps {
  /** The scope's flows, oldest first. */
  flows: readonly FlowSummary[];
  selectedId: number | null;
  onSelect(id: number | null): void;
  scopeSlug: string;
  scopeServerId: string | null;
  scopeServerName: string | null;
  scopeCleared: boolean;
  onClearAll(): void;
  onClearServer(id: string): void;
}

export function LiveFlowList(props: LiveFlowListProps) {
  const { flows, selectedId, onSelect } = props;
  const [filter, setFilter] = useState("");
  const rowsBox = useRef<HTMLDivElement>(null);
  const query = filter.trim();

  const shown = useMemo(() => {
    const list: FlowSummary[] = [];
    for (let i = flows.length - 1; i >= 0; i--) if (query === "" || flowMatchesFilter(flows[i], query)) list.push(flows[i]);
    return list;
  }, [flows, query]);

  // The rows' one press handler stays the same across renders, so memoised rows stay put.
  const current = useRef({ selectedId, onSelect });
  current.current = { selectedId, onSelect };
  const onPress = useCallback((id: number, row: HTMLElement) => {
    const { selectedId: was, onSelect: select } = current.current;
    select(was === id ? null : id);
    row.focus({ preventScroll: true });
  }, []);

  const moveTo = (flow: FlowSummary) => {
    onSelect(flow.id);
    const row = rowsBox.current?.querySelector<HTMLElement>(`[data-flow-id="${flow.id}"]`);
    if (!row) return;
    row.focus({ preventScroll: true });
    row.scrollIntoView?.({ block: "nearest" });
  };

  const onRowsKey = (e: KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    e.stopPropagation();
    if (shown.length === 0) return;
    const at = shown.findIndex((f) => f.id === selectedId);
    const down = e.key === "ArrowDown";
    const next = at < 0 ? (down ? 0 : shown.length - 1) : Math.min(shown.length - 1, Math.max(0, at + (down ? 1 : -1)));
    moveTo(shown[next]);
  };

  const onFilterKey = (e: KeyboardEvent) => {
    if (e.key !== "ArrowDown" || shown.length === 0) return;
    e.preventDefault();
    moveTo(shown[0]);
  };

  return (
    <section className="card live-flow" data-testid="live-flow" aria-label="Live flow">
      <div className="live-flow-head">
        <span className="strong">Live flow</span>
        <span className="live-capturing">
          <span className="dot tone-bg-ok live-pulse" aria-hidden="true" />
          <span className="hint">capturing</span>
        </span>
        <FlowClearMenu
          disabled={flows.length === 0}
          serverId={props.scopeServerId}
          serverName={props.scopeServerName}
          onClearAll={props.onClearAll}
          onClearServer={props.onClearServer}
        />
        <span className="grow" />
        <span className="mono hint">{props.scopeSlug}</span>
      </div>
      <div className="flow-filter">
        <input
          {...textInputAttrs}
          className="input"
          data-testid="flow-filter"
          aria-label="Filter flow"
          placeholder="Filter flow — method, server, status…"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          onKeyDown={onFilterKey}
        />
        {query !== "" && (
          <span className="hint mono flow-count" data-testid="flow-count">
            {shown.length}/{flows.length}
          </span>
        )}
      </div>
      <div className="flow-grid flow-heads" aria-hidden="true">
        <span>Time</span>
        <span>Route · method</span>
        <span>Status</span>
        <span className="flow-num">ms</span>
        <span className="flow-num">tokens</span>
      </div>
      <div className="flow-rows" data-testid="flow-rows" ref={rowsBox} onKeyDown={onRowsKey}>
        {shown.map((f) => (
          <FlowRow key={f.id} flow={f} selected={f.id === selectedId} onPress={onPress} />
        ))}
        {query !== "" && shown.length === 0 && (
          <p className="empty" data-testid="flow-empty">
            No flow matches "{query}"
          </p>
        )}
        {query === "" && flows.length === 0 && props.scopeCleared && (
          <div className="empty" data-testid="flow-cleared">
            <p className="strong">Captured flow cleared</p>
            <p className="hint">New requests through the proxy will appear here.</p>
          </div>
        )}
      </div>
    </section>
  );
}
