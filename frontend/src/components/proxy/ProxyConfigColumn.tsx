// The proxy view's settings column, in the explorer's place: narrow or full as the explorer is.
import { useCallback, useState } from "react";
import { formatHostPort } from "../../lib/hostPort";
import { RouteGlyph } from "../../lib/RouteGlyph";
import { useStore, useStoreApi } from "../common/storeContext";
import { CustomHostField } from "./CustomHostField";
import { EndpointList } from "./EndpointList";
import { errorText } from "./errorText";
import { PortField } from "./PortField";
import { exposedAddress } from "./proxyConfig";
import { ProxyColumnNarrow } from "./ProxyColumnNarrow";
import { TokenControls } from "./TokenControls";
import { useConfigSender } from "./useConfigSender";

const BIND_MODES = [
  { value: "loopback", label: "127.0.0.1", mono: true },
  { value: "any", label: "0.0.0.0", mono: true },
  { value: "custom", label: "Custom IP", mono: false },
] as const;

const AUTH_MODES = [
  { value: "none", label: "None" },
  { value: "bearer", label: "Bearer token" },
] as const;

export function ProxyConfigColumn() {
  const collapsed = useStore((s) => s.uiPrefs.explorerCollapsed);
  return collapsed ? <ProxyColumnNarrow /> : <ProxyColumnFull />;
}

function ProxyColumnFull() {
  const store = useStoreApi();
  const status = useStore((s) => s.proxyStatus);
  const [error, setError] = useState<string | null>(null);
  // Bumped by a failed send, so the fields show the loaded settings again.
  const [resync, setResync] = useState(0);
  const onFailed = useCallback(() => setResync((n) => n + 1), []);
  const send = useConfigSender(setError, onFailed);
  const running = status?.running === true;
  const config = status?.config;

  const toggle = () => {
    setError(null);
    const s = store.getState();
    (running ? s.stopProxy() : s.startProxy()).catch((e: unknown) => setError(errorText(e)));
  };
  const exposed = config ? exposedAddress(config) : null;

  return (
    <section className="explorer proxy-panel" data-testid="proxy-panel" aria-label="Proxy settings">
      <div className="explorer-head proxy-head">
        <span className="proxy-glyph">
          <RouteGlyph size={15} />
        </span>
        <h2 className="server-name">Proxy</h2>
        <span className={running ? "badge tone-ok" : "badge"}>{running ? "Running" : "Stopped"}</span>
        <button
          type="button"
          className="btn-icon"
          title="Collapse explorer"
          aria-label="Collapse explorer"
          onClick={() => void store.getState().setUiPrefs({ explorerCollapsed: true })}
        >
          ‹
        </button>
      </div>
      <div className="proxy-body">
        <div className="card proxy-status-card">
          <div className="proxy-status-text">
            <span className="strong">{running ? "Proxy is running" : "Proxy is stopped"}</span>
            {running && status ? (
              <span className="hint">
                Listening on <span className="mono">{formatHostPort(status.host, status.port)}</span>
              </span>
            ) : (
              <span className="hint">Start to expose your servers locally</span>
            )}
          </div>
          <button
            type="button"
            role="switch"
            className={running ? "switch on" : "switch"}
            aria-checked={running}
            aria-label="Proxy"
            data-testid="proxy-toggle"
            onClick={toggle}
          >
            <span className="switch-knob" />
          </button>
        </div>
        {error !== null && (
          <p className="proxy-error tone-danger" role="alert" data-testid="proxy-error">
            {error}
          </p>
        )}
        {status && config && (
          <>
            <section className="proxy-section" aria-label="Bind address">
              <span className="proxy-section-title">Bind address</span>
              <div className="segmented proxy-segments" role="group" aria-label="Bind address">
                {BIND_MODES.map((m) => (
                  <button
                    key={m.value}
                    type="button"
                    className={`segment${m.mono ? " mono" : ""}${config.hostMode === m.value ? " active" : ""}`}
                    data-testid={`bind-segment-${m.value}`}
                    aria-pressed={config.hostMode === m.value}
                    onClick={() => send({ hostMode: m.value })}
                  >
                    {m.label}
                  </button>
                ))}
              </div>
              {config.hostMode === "custom" && <CustomHostField customHost={config.customHost} resync={resync} send={send} />}
            </section>
            <PortField port={config.port} resync={resync} send={send} />
            {exposed !== null && (
              <p className="proxy-warning tone-warn" data-testid="exposure-warning">
                Bound to <span className="mono">{exposed}</span> — reachable from your network. Use bearer auth.
              </p>
            )}
            <section className="proxy-section" aria-label="Authentication">
              <span className="proxy-section-title">Authentication</span>
              <div className="segmented proxy-segments" role="group" aria-label="Authentication">
                {AUTH_MODES.map((m) => (
                  <button
                    key={m.value}
                    type="button"
                    className={`segment${config.auth === m.value ? " active" : ""}`}
                    data-testid={`auth-segment-${m.value}`}
                    aria-pressed={config.auth === m.value}
                    onClick={() => send({ auth: m.value })}
                  >
                    {m.label}
                  </button>
                ))}
              </div>
              {config.auth === "bearer" && <TokenControls setError={setError} />}
            </section>
            <EndpointList status={status} />
          </>
        )}
      </div>
    </section>
  );
}
