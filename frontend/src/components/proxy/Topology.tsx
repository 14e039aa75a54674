// The diagram of clients, the proxy and its servers; the servers double as scope buttons.
import { useState } from "react";
import { formatHostPort } from "../../lib/hostPort";
import { statusTone } from "../../lib/tones";
import { entryOf } from "../../store/state";
import type { ProxyStatus } from "../../types";
import { useStore, useStoreApi } from "../common/storeContext";
import { BrandTile } from "../header/BrandTile";
import { serverEndpoints, transportText } from "./endpoints";
import { errorText } from "./errorText";

export function clientsText(status: ProxyStatus): string {
  if (!status.running) return "none";
  if (status.clients.length === 0) return "0 connected";
  return `${status.clients.length} connected · ${status.clients.join(", ")}`;
}

function Connector({ caption, dots }: { caption: string; dots: string[] }) {
  return (
    <div className="topo-connector">
      <span className="hint topo-caption">{caption}</span>
      <span className="topo-line">
        {dots.map((d) => (
          <span key={d} className={`topo-dot ${d}`} data-testid="topology-travelling-dot" />
        ))}
      </span>
    </div>
  );
}

export function Topology({ status }: { status: ProxyStatus }) {
  const store = useStoreApi();
  const scope = useStore((s) => s.proxyScope);
  const statuses = useStore((s) => s.statuses);
  const [error, setError] = useState<string | null>(null);
  const running = status.running;
  const bearer = status.config.auth === "bearer";
  const choose = (next: string) => store.getState().selectProxyScope(next);
  const single = scope !== "all";

  return (
    <section className="topology-wrap" aria-label="Topology">
      <div className="topology" data-testid="topology" data-running={running ? "true" : "false"}>
        <div className="topo-node">
          <div className="card topo-box">
            <span className="strong">LLM clients</span>
            <span className="hint" data-testid="topology-clients">
              {clientsText(status)}
            </span>
          </div>
          <span className="hint topo-caption">MCP over HTTP</span>
        </div>
        <Connector caption="request" dots={running ? ["accent first", "accent second"] : []} />
        <div className="topo-node">
          <div className="card topo-box topo-proxy">
            <span className="topo-title">
              <BrandTile size={18} />
              <span className="strong">MCP Zarvo proxy</span>
            </span>
            <span className="mono">{formatHostPort(status.host, status.port)}</span>
            <span className={`pill ${bearer ? "tone-ok" : "tone-warn"}`}>{bearer ? "bearer auth" : "open · no auth"}</span>
          </div>
          <span className="hint topo-caption">routes & multiplexes</span>
        </div>
        <Connector caption="routed" dots={running ? ["ok routed"] : []} />
        <div className="topo-servers">
          <button
            type="button"
            className={`topo-server${single ? " dimmed" : " active"}`}
            data-testid="topology-all"
            title="Scope to all servers · /mcp/"
            aria-pressed={!single}
            onClick={() => choose("all")}
          >
            <span className={`dot tone-bg-${!single ? "accent" : running ? "ok" : "dim"}`} data-testid="dot-all" />
            <span className="grow ellipsis">All servers</span>
            <span className="mono hint">/mcp/</span>
          </button>
          <hr className="topo-divider" />
          {serverEndpoints(status).map((e) => {
            const current = e.serverId === scope;
            const transport = transportText(e.transportLabel);
            const tone = running ? statusTone(entryOf(statuses, e.serverId!) ?? "disconnected") : "dim";
            return (
              <button
                key={e.slug}
                type="button"
                className={`topo-server${current ? " active" : ""}${single && !current ? " dimmed" : ""}`}
                data-testid={`topology-server-${e.slug}`}
                title={`Scope flow to ${e.name}`}
                aria-pressed={current}
                onClick={() => choose(e.serverId!)}
              >
                <span className={`dot tone-bg-${tone}`} data-testid={`dot-${e.slug}`} />
                <span className="grow ellipsis">{e.name}</span>
                {transport !== null && <span className="mono hint">{transport}</span>}
              </button>
            );
          })}
        </div>
      </div>
      {!running && (
        <div className="topo-stopped">
          <p className="hint">Proxy is stopped — enable it to route traffic and capture flow.</p>
          <button
            type="button"
            className="btn btn-primary"
            onClick={() => {
              setError(null);
              store
                .getState()
                .startProxy()
                .catch((e: unknown) => setError(errorText(e)));
            }}
          >
            Start proxy
          </button>
          {error !== null && (
            <p className="tone-danger" role="alert" data-testid="topology-error">
              {error}
            </p>
          )}
        </div>
      )}
    </section>
  );
}
