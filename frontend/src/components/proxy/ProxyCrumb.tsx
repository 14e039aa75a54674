// The bar over the flow page: the server menu (the proxy chosen), the scope picker and the
// width toggle.
import { useCallback, useRef, useState } from "react";
import { statusTone } from "../../lib/tones";
import { entryOf } from "../../store/state";
import type { EndpointInfo } from "../../types";
import { useStore, useStoreApi } from "../common/storeContext";
import { CrumbPicker } from "../inspector/CrumbPicker";
import { FitToggle } from "../inspector/FitToggle";
import { ServerPicker } from "../inspector/ServerPicker";
import { useDismiss } from "../inspector/useDismiss";

type Which = "proxy" | "scope";

export function ProxyCrumb({ scopeLabel, endpoints }: { scopeLabel: string; endpoints: readonly EndpointInfo[] }) {
  const store = useStoreApi();
  const scope = useStore((s) => s.proxyScope);
  const statuses = useStore((s) => s.statuses);
  const [open, setOpen] = useState<Which | null>(null);
  const bar = useRef<HTMLElement>(null);
  const close = useCallback(() => setOpen(null), []);
  useDismiss(open !== null, bar, close);
  const toggle = (which: Which) => setOpen((now) => (now === which ? null : which));
  const choose = (next: string) => {
    store.getState().selectProxyScope(next);
    close();
  };

  return (
    <nav className="breadcrumbs" data-testid="proxy-crumb" aria-label="Breadcrumbs" ref={bar}>
      <CrumbPicker label="Proxy" title="Server" testId="proxy-crumb-server" open={open === "proxy"} onToggle={() => toggle("proxy")}>
        <ServerPicker current="proxy" onClose={close} />
      </CrumbPicker>
      <span className="crumb-sep">/</span>
      <CrumbPicker label={scopeLabel} title="Scope" testId="proxy-crumb-scope" open={open === "scope"} onToggle={() => toggle("scope")}>
        <div className="picker-menu-body" role="menu">
          <div className="picker-section">Scope</div>
          <button type="button" role="menuitem" className="picker-entry" data-testid="crumb-scope-all" onClick={() => choose("all")}>
            <span className="grow ellipsis">All servers</span>
            {scope === "all" && <span className="picker-check">✓</span>}
          </button>
          {endpoints
            .filter((e) => e.serverId !== null)
            .map((e) => (
              <button
                key={e.slug}
                type="button"
                role="menuitem"
                className="picker-entry"
                data-testid={`crumb-scope-${e.slug}`}
                onClick={() => choose(e.serverId!)}
              >
                <span className={`dot tone-bg-${statusTone(entryOf(statuses, e.serverId!) ?? "disconnected")}`} />
                <span className="grow ellipsis">{e.name}</span>
                {scope === e.serverId && <span className="picker-check">✓</span>}
              </button>
            ))}
        </div>
      </CrumbPicker>
      <span className="grow" />
      <FitToggle />
    </nav>
  );
}
