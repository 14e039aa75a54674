// The "Endpoints" section: one row per endpoint; a row chooses the flow page's scope and
// copies its URL.
import { CopyGlyph } from "../common/CopyGlyph";
import type { KeyboardEvent } from "react";
import type { EndpointInfo, ProxyStatus } from "../../types";
import { useStore, useStoreApi } from "../common/storeContext";
import { writeClipboard } from "./clipboard";
import { endpointKey, endpointScope, endpointTone, proxyUrl } from "./endpoints";
import { formatHostPort } from "../../lib/hostPort";
import { useCopiedMark } from "./useCopiedMark";

export function EndpointList({ status }: { status: ProxyStatus }) {
  const store = useStoreApi();
  const scope = useStore((s) => s.proxyScope);
  const statuses = useStore((s) => s.statuses);
  const [copied, markCopied] = useCopiedMark<string>();
  const choose = (e: EndpointInfo) => store.getState().selectProxyScope(endpointScope(e));

  return (
    <section className="proxy-section" aria-label="Endpoints">
      <div className="proxy-section-head">
        <span className="proxy-section-title">Endpoints</span>
        <span className="hint">select to inspect flow</span>
      </div>
      <div className="endpoint-rows">
        {status.endpoints.map((e) => {
          const key = endpointKey(e);
          const current = endpointScope(e) === scope;
          const url = proxyUrl(status.host, status.port, e.path);
          const onKey = (ev: KeyboardEvent) => {
            // Only the row's own keys: Enter on its copy button is the button's.
            if (ev.target !== ev.currentTarget || (ev.key !== "Enter" && ev.key !== " ")) return;
            ev.preventDefault();
            choose(e);
          };
          return (
            <div
              key={key}
              role="button"
              tabIndex={0}
              className={current ? "endpoint-row active" : "endpoint-row"}
              data-testid={`endpoint-row-${key}`}
              aria-pressed={current}
              onClick={() => choose(e)}
              onKeyDown={onKey}
            >
              <span className={`dot tone-bg-${endpointTone(e, status.running, statuses)}`} data-testid={`dot-${key}`} />
              <span className="endpoint-text">
                <span className="endpoint-name">
                  <span className="ellipsis">{e.name}</span>
                  {e.serverId === null && <span className="badge">aggregate</span>}
                </span>
                <span className="mono endpoint-address ellipsis">
                  {formatHostPort(status.host, status.port)}
                  {e.path}
                </span>
              </span>
              <button
                type="button"
                className="btn-icon"
                title="Copy URL"
                aria-label={`Copy URL for ${e.name}`}
                onClick={(ev) => {
                  ev.stopPropagation();
                  // A refused write is not worth a message here: the address is on the row.
                  writeClipboard(url).then(
                    () => markCopied(key),
                    () => undefined,
                  );
                }}
              >
                {copied === key ? "✓" : <CopyGlyph />}
              </button>
            </div>
          );
        })}
      </div>
    </section>
  );
}
