// The explorer for a selected server: who it is, how it is doing, and its catalog.
import { useMemo, useRef, useState, type KeyboardEvent } from "react";
import { errorOf, statusOf } from "../../store/appStore";
import { entryOf } from "../../store/state";
import { statusTone } from "../../lib/tones";
import { textInputAttrs } from "../../lib/textInputAttrs";
import { CATALOG_KINDS, type ServerConfig } from "../../types";
import { useStore, useStoreActions, useStoreApi } from "../common/storeContext";
import { ServerDialog } from "../serverDialog/ServerDialog";
import { ContextExposedBar } from "./ContextExposedBar";
import { HealthLine } from "./HealthLine";
import { ItemList, type ItemListControls } from "./ItemList";
import { filterItems, itemsOf, KIND_LABELS } from "./kinds";

export function ExplorerFull({ server }: { server: ServerConfig }) {
  const store = useStoreApi();
  const id = server.id;
  const status = useStore((s) => statusOf(s, id));
  const error = useStore((s) => errorOf(s, id));
  const catalog = useStore((s) => entryOf(s.catalogs, id));
  const label = useStore((s) => entryOf(s.transportLabels, id));
  const health = useStore((s) => entryOf(s.health, id));
  const kind = useStore((s) => s.selectedKind);
  const filter = useStore((s) => s.filter);
  const selected = useStore((s) => s.selectedItem);
  const flags = useStore((s) => s.flags);
  const [editing, setEditing] = useState(false);
  const list = useRef<ItemListControls | null>(null);

  const all = itemsOf(catalog, kind);
  const items = useMemo(() => filterItems(all, filter), [all, filter]);
  const actions = useStoreActions();
  const select = (name: string) => void store.getState().selectItem(kind, name);

  const onFilterKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "ArrowDown" || items.length === 0) return;
    e.preventDefault();
    list.current?.choose(0);
  };

  const transport = (status === "connected" && label ? label : server.transport).toUpperCase();

  return (
    <section className="explorer" data-testid="explorer" aria-label="Explorer">
      <div className="explorer-head">
        <h2 className="server-name ellipsis selectable" title={server.name}>
          {server.name}
        </h2>
        <button
          type="button"
          className="btn-icon"
          title="Refresh / reconnect"
          aria-label="Refresh"
          disabled={status === "connecting"}
          onClick={() => void actions.connect(id)}
        >
          ↻
        </button>
        <button type="button" className="btn-icon" title="Edit server settings" aria-label="Edit server" onClick={() => setEditing(true)}>
          ✎
        </button>
        <button
          type="button"
          className="btn-icon"
          title="Disconnect"
          aria-label="Disconnect"
          disabled={status !== "connected"}
          onClick={() => void actions.disconnect(id)}
        >
          ×
        </button>
        <button
          type="button"
          className="btn-icon"
          title="Collapse explorer"
          aria-label="Collapse explorer"
          onClick={() => void actions.setUiPrefs({ explorerCollapsed: true })}
        >
          ‹
        </button>
      </div>
      <div className="badges">
        <span className="badge mono" data-testid="transport-badge">
          {transport}
        </span>
        <span className={`pill tone-${statusTone(status)}`} data-testid="status-pill">
          {status}
        </span>
      </div>
      {(status === "connected" || status === "degraded") && health && <HealthLine health={health} />}
      {(status === "error" || status === "degraded") && error && (
        <div className="server-error tone-danger selectable" data-testid="server-error">
          {error}
        </div>
      )}
      {catalog && Array.isArray(catalog.warnings) && catalog.warnings.length > 0 && (
        <div className="catalog-warnings tone-warn selectable" data-testid="catalog-warnings">
          {catalog.warnings.map((w, i) => (
            <div key={i}>{`${w.kind} unavailable: ${w.message}`}</div>
          ))}
        </div>
      )}
      {catalog && <ContextExposedBar catalog={catalog} />}
      <div className="kind-tabs" role="group" aria-label="Catalog kinds">
        {CATALOG_KINDS.map((k) => (
          <button
            key={k}
            type="button"
            aria-pressed={k === kind}
            className={k === kind ? "kind-tab active" : "kind-tab"}
            onClick={() => actions.setKind(k)}
          >
            <span className="kind-label">{KIND_LABELS[k]}</span> <span className="count">{itemsOf(catalog, k).length}</span>
          </button>
        ))}
      </div>
      <div className="filter-row">
        <input
          className="input"
          type="search"
          aria-label="Filter"
          placeholder={`Filter ${kind}…`}
          value={filter}
          onChange={(e) => actions.setFilter(e.target.value)}
          onKeyDown={onFilterKey}
          {...textInputAttrs}
        />
        <span className="hint">{`${items.length} items`}</span>
      </div>
      <ItemList serverId={id} kind={kind} items={items} selected={selected} flags={flags} onSelect={select} controls={list}>
        {all.length > 0 && items.length === 0 && <p className="empty">{`No ${kind} match`}</p>}
        {all.length === 0 && status === "connected" && <p className="empty">{`No ${kind} reported`}</p>}
      </ItemList>
      <ServerDialog open={editing} serverId={id} onClose={() => setEditing(false)} />
    </section>
  );
}
