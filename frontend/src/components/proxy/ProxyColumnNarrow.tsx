// The proxy column as a narrow strip: the glyph with its running dot and one square per endpoint.
import { RouteGlyph } from "../../lib/RouteGlyph";
import { useStore, useStoreApi } from "../common/storeContext";
import { endpointKey, endpointMark, endpointScope, endpointTone } from "./endpoints";

export function ProxyColumnNarrow() {
  const store = useStoreApi();
  const status = useStore((s) => s.proxyStatus);
  const scope = useStore((s) => s.proxyScope);
  const statuses = useStore((s) => s.statuses);
  const running = status?.running === true;
  return (
    <section className="explorer collapsed proxy-panel" data-testid="proxy-panel" aria-label="Proxy settings">
      <button
        type="button"
        className="btn-icon"
        title="Expand explorer"
        aria-label="Expand explorer"
        onClick={() => void store.getState().setUiPrefs({ explorerCollapsed: false })}
      >
        ›
      </button>
      <span className="proxy-glyph narrow" data-testid="proxy-glyph">
        <RouteGlyph size={17} />
        <span className={`corner-dot tone-bg-${running ? "ok" : "dim"}`} />
      </span>
      <hr className="rail-sep" />
      {status?.endpoints.map((e) => {
        const key = endpointKey(e);
        const current = endpointScope(e) === scope;
        return (
          <button
            key={key}
            type="button"
            className={current ? "mini endpoint-square active" : "mini endpoint-square"}
            data-testid={`endpoint-row-${key}`}
            title={e.name}
            aria-label={e.name}
            aria-pressed={current}
            onClick={() => store.getState().selectProxyScope(endpointScope(e))}
          >
            {endpointMark(e)}
            <span className={`corner-dot tone-bg-${endpointTone(e, running, statuses)}`} data-testid={`dot-${key}`} />
          </button>
        );
      })}
    </section>
  );
}
