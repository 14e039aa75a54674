// The bar above every item view: server, kind and item pickers, and the width toggle.
import { useCallback, useRef, useState } from "react";
import { entryOf } from "../../store/state";
import { CATALOG_KINDS } from "../../types";
import { DisplayName } from "../common/DisplayName";
import { useStore, useStoreApi } from "../common/storeContext";
import { itemsOf, KIND_LABELS } from "../explorer/kinds";
import { CrumbPicker } from "./CrumbPicker";
import { FitToggle } from "./FitToggle";
import { ServerPicker } from "./ServerPicker";
import { useDismiss } from "./useDismiss";

type Which = "server" | "kind" | "item";

export function Breadcrumbs() {
  const store = useStoreApi();
  const serverId = useStore((s) => s.selectedServerId);
  const serverName = useStore((s) => s.servers.find((x) => x.id === s.selectedServerId)?.name);
  const kind = useStore((s) => s.selectedKind);
  const item = useStore((s) => s.selectedItem);
  const catalog = useStore((s) => (s.selectedServerId === null ? undefined : entryOf(s.catalogs, s.selectedServerId)));
  const [open, setOpen] = useState<Which | null>(null);
  const bar = useRef<HTMLElement>(null);
  const close = useCallback(() => setOpen(null), []);
  useDismiss(open !== null, bar, close);

  const toggle = (which: Which) => setOpen((now) => (now === which ? null : which));
  const items = itemsOf(catalog, kind);

  return (
    <nav className="breadcrumbs" data-testid="breadcrumbs" aria-label="Breadcrumbs" ref={bar}>
      <CrumbPicker
        label={serverName ?? "—"}
        isName={serverName !== undefined}
        title="Server"
        testId="crumb-server-btn"
        open={open === "server"}
        onToggle={() => toggle("server")}
      >
        <ServerPicker current={serverId ?? ""} onClose={close} />
      </CrumbPicker>
      <span className="crumb-sep">/</span>
      <CrumbPicker label={KIND_LABELS[kind]} title="Kind" testId="crumb-kind-btn" open={open === "kind"} onToggle={() => toggle("kind")}>
        <div className="picker-menu-body" role="menu">
          {CATALOG_KINDS.map((k) => (
            <button
              key={k}
              type="button"
              role="menuitem"
              className="picker-entry"
              data-testid={`crumb-kind-${k}`}
              onClick={() => {
                store.getState().setKind(k);
                close();
              }}
            >
              <span className="grow">{KIND_LABELS[k]}</span>
              <span className="picker-aside count">{itemsOf(catalog, k).length}</span>
              {k === kind && <span className="picker-check">✓</span>}
            </button>
          ))}
        </div>
      </CrumbPicker>
      <span className="crumb-sep">/</span>
      <CrumbPicker label={item?.name ?? "—"} isName={item !== null && item !== undefined} title="Item" testId="crumb-item-btn" open={open === "item"} onToggle={() => toggle("item")}>
        <div className="picker-menu-body" role="menu">
          <div className="picker-section">{KIND_LABELS[kind]}</div>
          <div className="picker-scroll">
            {items.length === 0 ? (
              <div className="picker-empty hint">No {kind}</div>
            ) : (
              items.map((it, i) => (
                <button
                  key={`${i}:${it.name}`}
                  type="button"
                  role="menuitem"
                  className="picker-entry"
                  data-testid="crumb-item-entry"
                  onClick={() => {
                    void store.getState().selectItem(kind, it.name);
                    close();
                  }}
                >
                  <span className="grow ellipsis mono">
                    <DisplayName name={it.name} />
                  </span>
                  {item?.kind === kind && item.name === it.name && <span className="picker-check">✓</span>}
                </button>
              ))
            )}
          </div>
        </div>
      </CrumbPicker>
      <span className="grow" />
      <FitToggle />
    </nav>
  );
}
